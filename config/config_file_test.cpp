#include "config/config_file.h"

#include <gtest/gtest.h>
