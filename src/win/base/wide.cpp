#include "win/base/wide.hpp"
