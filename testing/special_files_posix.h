#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantrel::testing {

// What a user can name instead of a file: a named pipe nobody writes to, and a bound local
// socket (kept bound while the object lives). /dev/zero is the device that never ends.
inline void makeFifo(const std::filesystem::path& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed: " + path.string());
}

// A named pipe that lets go, when the test ends, of a reader that opened it (the code under test
// before it learnt to refuse one): the reader gets its end of file instead of blocking for ever,
// so a failing test ends.
class Fifo
{
public:
    explicit Fifo(std::filesystem::path path) : m_path(std::move(path)) { makeFifo(m_path); }
    ~Fifo()
    {
        // Opening for reading and writing never blocks; a blocked reader's open completes.
        const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class BoundSocket
{
public:
    explicit BoundSocket(const std::filesystem::path& path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        if (name.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + name);
        std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return;
        // The destructor does not run for a constructor that throws.
        if (m_fd >= 0)
            ::close(m_fd);
        throw std::runtime_error("cannot bind a socket at " + name);
    }
    ~BoundSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;

private:
    int m_fd = -1;
};

} // namespace vantrel::testing
