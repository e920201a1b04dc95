// Placeholder until the locale side lands.
#include "qlxenv.h"
