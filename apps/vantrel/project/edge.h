#pragma once

namespace vantrel::project {

enum class Edge { start, end };

} // namespace vantrel::project
