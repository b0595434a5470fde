// Port opening and link events: placeholders until the engine is complete.
#include "link/test_port.h"

int16_t OpenTestPort() { return 1; }
void CloseTestPort() {}
int16_t OnLinkEvent(uint32_t, int16_t) { return 0; }
void DescribeCommDriver(char* buffer) { buffer[0] = '\0'; }
