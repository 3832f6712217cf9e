#pragma once

namespace vantrel::output {

// notCut: no usable cut record or its file is gone; changed: the clip, its cut settings or the
// file differ from the record.
enum class CutState { notCut, done, changed };

} // namespace vantrel::output
