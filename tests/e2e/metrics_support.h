// Helpers for the metrics tests: a bounded HTTP client over loopback, free
// ports, and the samples of an exposition text.
#pragma once

#include <map>
#include <string>

#include "tests/support/exposition.h"

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// A port on 127.0.0.1 held (listened on) until the returned socket is
// closed; -1 when none could be had.
int HoldPort(int* port);
// Sends request whole to 127.0.0.1:port and reads the answer until the far
// end closes or timeoutMs pass; "" when it cannot connect.
std::string HttpExchange(int port, const std::string& request, int timeoutMs = 3000);
// GET path: the whole answer, head and body.
std::string HttpGet(int port, const std::string& path, int timeoutMs = 3000);
// The body of an answer; "" when it is not "200 OK".
std::string BodyIfOk(const std::string& answer);
// The value of `kovlan_files_total{direction="D",result="R"}`, -1 when absent.
double FilesTotal(const std::map<std::string, double>& samples, const char* direction, const char* result);
// Runs promtool check metrics over text; "" when it found nothing but the
// base-unit remark on the *_bits_per_second names (their unit is the bit,
// as the line rate's is), else what it said.
std::string PromtoolProblems(const std::string& dir, const std::string& text);
