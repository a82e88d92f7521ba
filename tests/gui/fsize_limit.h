#pragma once
// A full disk for this process, for the length of a scope: writes past the file size limit fail (EFBIG) as
// writes on a full disk do (ENOSPC), after the bytes that fit. Unlike a small file system it needs no
// privileges, and unlike a read-only folder it binds the superuser too. Its signal is ignored meanwhile, so a
// write past the limit fails instead of ending the process.
#include <csignal>
#include <sys/resource.h>

namespace testfs {

class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(rlim_t bytes)
    {
        m_Previous = std::signal(SIGXFSZ, SIG_IGN);
        m_Saved = ::getrlimit(RLIMIT_FSIZE, &m_Old) == 0;
        rlimit limit = m_Old;
        limit.rlim_cur = bytes;
        m_Set = m_Saved && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit()
    {
        if (m_Saved)
            ::setrlimit(RLIMIT_FSIZE, &m_Old);
        std::signal(SIGXFSZ, m_Previous);
    }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;
    bool IsSet() const { return m_Set; }

private:
    rlimit m_Old{};
    void (*m_Previous)(int) = SIG_DFL;
    bool m_Saved = false;
    bool m_Set = false;
};

} // namespace testfs
