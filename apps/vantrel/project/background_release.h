#pragma once

#include <memory>
#include <utility>
#include <vector>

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

// What an operation drops, kept until it is over and then released in the background in one
// go: freed beside the operation, its phrases' counts would be fought over by two threads.
class ReleaseLater
{
public:
    ReleaseLater() = default;
    ReleaseLater(const ReleaseLater&) = delete;
    ReleaseLater& operator=(const ReleaseLater&) = delete;
    ~ReleaseLater() { handOver(); }

    template <typename T>
    void add(T&& value)
    {
        m_values.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
    }
    void handOver()
    {
        if (!m_values.empty())
            releaseInBackground(std::exchange(m_values, {}));
    }

private:
    std::vector<std::shared_ptr<void>> m_values;
};

namespace Internal {

// Benchmarks: returns once everything handed over so far is destroyed.
void waitForReleases();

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
