#include "config/flags.h"

#include <gtest/gtest.h>
