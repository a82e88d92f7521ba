#include "expr_test_support.h"
