#include "config/parameter_store.h"

#include <gtest/gtest.h>
