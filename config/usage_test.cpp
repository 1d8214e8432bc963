#include "config/usage.h"

#include <gtest/gtest.h>
