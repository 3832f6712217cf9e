#pragma once

#include "diagnostics/path_kind.h"

namespace vantrel::foundation {

using diagnostics::PathKind;
using diagnostics::pathKindOf;

} // namespace vantrel::foundation
