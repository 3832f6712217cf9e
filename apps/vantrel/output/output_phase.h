/*
 * The stages an output moves between; a value-initialised one is idle.
 */
#pragma once

namespace vantrel::output {

enum class OutputPhase { idle, cutting, packing };

} // namespace vantrel::output
