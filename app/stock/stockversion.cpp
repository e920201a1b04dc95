#include "stockversion.h"
