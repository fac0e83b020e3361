// Platform half of TZRunMessageBox.
#pragma once

#include "platform/TZMessageBox.h"

// Shows the system box when a display exists and the program serves box requests. Returns false
// otherwise or when the box could not be shown; outAnswer is then unchanged.
bool XTZShowSystemMessageBox(const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer);

// In a copy of the program started to show a box: shows it and ends the copy. Otherwise returns.
void XTZServeMessageBoxRequest();

// Ends every box process that is open (its box closes, and XTZShowSystemMessageBox returns false)
// and any started from now on. Any thread.
void XTZCloseSystemMessageBoxes();
