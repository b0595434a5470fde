// Modem control over the test port: AT commands, response lines, result
// words, dialling or answering with endless retries, and hanging up.
#pragma once

#include <cstdint>

constexpr int MODEM_LINE_SIZE = 64;  // 62 characters and the terminator

void SendAtCommand(const char* command);
void ReadModemLine(char* buffer, uint16_t seconds);
int16_t WaitModemResult();
void ModemConnect(int16_t dial);
// With on, a setup command that no modem answers with OK (nothing comes
// back, or only the far end's own AT commands over a cable) gets a line in
// the log that points to connect mode 0; the dialogue goes on as always.
void ModemHintForCable(bool on);
void ModemHangUp(int16_t escape);
