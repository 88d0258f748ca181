#include "json_core/json.h"
