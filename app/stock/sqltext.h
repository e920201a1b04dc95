// The quoting and text functions live with the widget kit, whose filter
// dialog quotes too; this name stays for the program's own files.
#pragma once

#include "kit/sqltext.h"
