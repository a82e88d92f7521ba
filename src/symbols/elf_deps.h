#pragma once
// What the ELF layer takes from the foundation: the error record of the layer and the pointer arrays.
#include "foundation/array.h"
#include "foundation/diag.h"
