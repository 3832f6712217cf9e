#pragma once

#include <memory>
#include <utility>

namespace vantrel::project {

namespace Internal {
void handOver(std::shared_ptr<void> garbage);
}

// Destroys the value on a thread of its own, values in the order handed. Dropping a long
// history of shared phrases is a pass over memory that has long gone cold; the UI thread only
// moves it over.
template <typename T>
void releaseInBackground(T&& value)
{
    Internal::handOver(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
}

namespace Internal {

// Tests: while the guard lives, nothing handed over is destroyed.
class ReleaseHold
{
public:
    ReleaseHold();
    ~ReleaseHold();
    ReleaseHold(const ReleaseHold&) = delete;
    ReleaseHold& operator=(const ReleaseHold&) = delete;
};

} // namespace Internal

} // namespace vantrel::project
