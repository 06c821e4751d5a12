// The board ids live beside the libusb back end that uses them; kept here for the users
// of the old path.
#pragma once

#include "platform/posix/usb_ids.h"
