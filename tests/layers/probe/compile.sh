#!/bin/sh
# Compiles one probe file as a library would be compiled (the library's
# include roots on the command line) and checks the outcome.
#
# Usage: compile.sh refused HEADER COMPILER ARGS...   (the build must fail, not finding HEADER)
#        compile.sh builds - COMPILER ARGS...
expect=$1 header=$2
shift 2
out=$("$@" -std=c++20 -fsyntax-only 2>&1)
rc=$?
printf '%s\n' "$out"
if [ "$expect" = builds ]; then
    [ $rc -eq 0 ]
else
    [ $rc -ne 0 ] && printf '%s\n' "$out" | grep -q "$header: No such file"
fi
