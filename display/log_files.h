// Throughput, number formatting, result records and the LOG and TXT files.
#pragma once

#include <cstdint>

uint32_t ComputeBps(uint32_t bytes, uint32_t ms);
void FormatNumber(char* dest, uint32_t value, int width);
void FormatSeconds(char* dest, uint32_t ms, int width);
void LogLine(const char* text);
void LogTxt(const char* text);
void LogResult(const char* event, const char* file, uint32_t bytes, uint32_t ms, uint32_t bps,
               const char* remarks);
void OpenLogFiles();
void CloseLogFiles();
void EraseLogFiles();
