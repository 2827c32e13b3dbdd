// The one layer that makes Python-visible things from C++.
#pragma once

#include "tolcore/pyutil/classes.hpp"
#include "tolcore/pyutil/errors.hpp"
#include "tolcore/pyutil/modules.hpp"
#include "tolcore/pyutil/threads.hpp"
