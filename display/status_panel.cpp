// Status panel: placeholder until the panel is drawn.
#include "display/status_panel.h"

void PaintStatusPanel(HDC) {}
void RefreshStatus(HDC, int16_t) {}
