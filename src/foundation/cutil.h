#pragma once
// The C utility library in one include: arrays, interval tree, shared-library loading, allocation.
#include "foundation/array.h"
#include "foundation/dll.h"
#include "foundation/itree.h"
#include "foundation/mem.h"
