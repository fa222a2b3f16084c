#include "engine/zip/ZipStorage.h"

#include "engine/zip/ZipException.h"
#include "platform/FileError.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

void CZipStorage::Open(const std::string& path, int mode)
{
    m_writeBuffer.Resize(static_cast<std::uint32_t>(m_iWriteBufferSize));
    m_uBytesInWriteBuffer = 0;
    m_bNewSpan = false;
    m_pFile = &m_file;
    m_szArchivePath = path;

    switch (mode) {
    case modeOpen:
    case modeOpenReadOnly: {
        const unsigned ro = CZipBigFile::modeNoTruncate | CZipBigFile::modeRead;
        const unsigned rw = CZipBigFile::modeNoTruncate | CZipBigFile::modeReadWrite;
        m_inUseElsewhere = false;
        m_iSpanMode = spanUndecided;
        if (mode == modeOpen && OpenVolumeFile(path, rw, false)) {
            if (m_lockWhileWriting) {
                m_identity = IdentityOfOpenFile();
                break;
            }
            if (LockForWriting(path, rw))
                break;
            // Another program is writing it: it can still be read, never changed from here.
            m_pFile->Close();
            m_inUseElsewhere = true;
        }
        // A file we may not write to (or on a read-only file system) still opens, for
        // reading; changing it then fails at the write.
        try {
            OpenVolumeFile(path, ro, true);
        } catch (...) {
            m_pFile = nullptr;
            throw;
        }
        m_identity = IdentityOfOpenFile();
        break;
    }
    case modeCreate:
        m_iCurrentDisk = 0;
        m_iSpanMode = spanNone;
        try {
            OpenVolumeFile(path, CZipBigFile::modeCreate | CZipBigFile::modeReadWrite, true);
            // A new file: nobody else holds it, the lock only tells later writers it is ours.
            ::flock(m_pFile->Descriptor(), LOCK_EX | LOCK_NB);
        } catch (...) {
            m_iCurrentDisk = -1;
            m_pFile = nullptr;
            throw;
        }
        break;
    default:
        m_bNewSpan = true;
        m_uBytesWritten = 0;
        m_pFile = nullptr;
        RaiseError(CZipException::noCallback);
    }
}

bool CZipStorage::LockForWriting(const std::string& path, unsigned flags)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lockWaitMs);
    for (;;) {
        if (::flock(m_pFile->Descriptor(), LOCK_EX | LOCK_NB) == 0) {
            struct stat held {};
            struct stat named {};
            const bool replaced = ::fstat(m_pFile->Descriptor(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                                  (held.st_dev != named.st_dev || held.st_ino != named.st_ino);
            if (!replaced)
                return true;
            // What we hold is no longer the archive; the file under its name is.
            m_pFile->Close();
            if (!OpenVolumeFile(path, flags, false))
                return false;
            continue;
        }
        // A file system without locks: written as before, unguarded.
        if (errno != EWOULDBLOCK)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CZipStorage::FileIdentity CZipStorage::IdentityOfOpenFile() const
{
    FileIdentity identity;
    struct stat st {};
    if (m_pFile == nullptr || ::fstat(m_pFile->Descriptor(), &st) != 0)
        return identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.seconds = st.st_mtim.tv_sec;
    identity.nanoseconds = st.st_mtim.tv_nsec;
    return identity;
}

CZipStorage::WriteLock CZipStorage::AcquireWriteLock(int waitMs)
{
    if (!m_lockWhileWriting || m_pFile == nullptr)
        return m_inUseElsewhere ? WriteLock::InUse : WriteLock::Held;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (::flock(m_pFile->Descriptor(), LOCK_EX | LOCK_NB) == 0)
            break;
        // A file system without locks: written as before, unguarded.
        if (errno != EWOULDBLOCK)
            return WriteLock::Held;
        if (std::chrono::steady_clock::now() >= deadline)
            return WriteLock::InUse;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another program may have written it, or put a new file under its name, since it was read.
    struct stat named {};
    const FileIdentity now = IdentityOfOpenFile();
    const bool sameName = ::stat(m_szArchivePath.c_str(), &named) == 0 && named.st_dev == now.device &&
                          named.st_ino == now.inode;
    if (sameName && now == m_identity)
        return WriteLock::Held;
    ::flock(m_pFile->Descriptor(), LOCK_UN);
    return WriteLock::Changed;
}

void CZipStorage::ReleaseWriteLock()
{
    if (!m_lockWhileWriting || m_pFile == nullptr || !m_pFile->IsOpen())
        return;
    // What is written here is what the next change starts from.
    m_identity = IdentityOfOpenFile();
    ::flock(m_pFile->Descriptor(), LOCK_UN);
}

bool CZipStorage::OpenVolumeFile(const std::string& path, unsigned flags, bool raise)
{
    flags |= CZipBigFile::shareDenyWrite;
    if (raise) {
        m_pFile->OpenOrThrow(path, flags);
        return true;
    }
    return m_pFile->Open(path, flags);
}

std::uint32_t CZipStorage::Read(void* buffer, std::uint32_t n, bool atOnce)
{
    if (n == 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t got = m_pFile->Read(out, n);
    while (got == 0) {
        if (!HasNextVolume())
            RaiseError(CZipException::badZipFile);
        ChangeVolume(m_iCurrentDisk + 1);
        got = m_pFile->Read(out, n);
    }
    if (got == n)
        return n;
    if (atOnce || GetSpanMode() == 0)
        RaiseError(CZipException::badZipFile);
    while (got < n) {
        if (!HasNextVolume())
            RaiseError(CZipException::badZipFile);
        ChangeVolume(m_iCurrentDisk + 1);
        const std::uint32_t more = m_pFile->Read(out + got, n - got);
        if (more == 0)
            RaiseError(CZipException::badZipFile);
        got += more;
    }
    return n;
}

void CZipStorage::Write(const void* data, std::uint32_t n, bool /*atOnce*/)
{
    // Only one-file archives are written; a piece that must not be split across volumes
    // needs no special care here.
    const auto* p = static_cast<const std::uint8_t*>(data);
    const auto capacity = static_cast<std::uint32_t>(m_iWriteBufferSize);
    if (m_writeBuffer.GetSize() < capacity)
        m_writeBuffer.Resize(capacity);
    while (n > 0) {
        std::uint32_t room = capacity - m_uBytesInWriteBuffer;
        if (room == 0) {
            Flush();
            room = capacity;
        }
        const std::uint32_t take = std::min(n, room);
        std::memcpy(m_writeBuffer.GetBuffer() + m_uBytesInWriteBuffer, p, take);
        m_uBytesInWriteBuffer += take;
        p += take;
        n -= take;
    }
}

void CZipStorage::Flush()
{
    m_uBytesWritten += m_uBytesInWriteBuffer;
    if (m_uBytesInWriteBuffer != 0) {
        const std::uint32_t pending = m_uBytesInWriteBuffer;
        if (m_makeRoom && m_pFile->GetPosition() + pending > m_writeLimit)
            m_makeRoom(m_pFile->GetPosition() + pending);
        m_uBytesInWriteBuffer = 0;
        m_pFile->Write(m_writeBuffer.GetBuffer(), pending);
    }
}

std::uint64_t CZipStorage::CopyIn(const CZipBigFile& source, std::uint64_t at, std::uint64_t n)
{
    Flush();
    if (m_makeRoom && m_pFile->GetPosition() + n > m_writeLimit)
        m_makeRoom(m_pFile->GetPosition() + n);
    const std::uint64_t copied = m_pFile->CopyRangeFrom(source, at, n);
    m_uBytesWritten += static_cast<std::uint32_t>(copied); // counts per volume; copies go to one-file archives
    return copied;
}

bool CZipStorage::PatchBuffered(std::uint64_t at, const void* data, std::uint32_t n)
{
    const std::uint64_t start = m_pFile->GetPosition();
    if (at < start || at - start > m_uBytesInWriteBuffer || m_uBytesInWriteBuffer - (at - start) < n)
        return false;
    std::memcpy(m_writeBuffer.GetBuffer() + (at - start), data, n);
    return true;
}

std::uint64_t CZipStorage::GetWritePosition() const
{
    return m_pFile->GetPosition() + m_uBytesInWriteBuffer;
}

int CZipStorage::GetSpanMode() const
{
    if (m_iSpanMode == spanNone)
        return 0;
    return m_bNewSpan ? 1 : -1;
}

void CZipStorage::DetectSpanning(int lastDisk)
{
    m_iCurrentDisk = lastDisk;
    if (lastDisk == 0) {
        m_iSpanMode = spanNone;
        return;
    }
    // No drive letters here: an existing multi-volume archive is always numbered files.
    m_iSpanMode = spanNumbered;
    m_iLastDisk = lastDisk;
    m_writeBuffer.Free();
}

void CZipStorage::ChangeVolume(int n)
{
    if (n == m_iCurrentDisk)
        return;
    if (m_iSpanMode == spanRemovable)
        RaiseError(CZipException::noCallback);
    const int previous = m_iCurrentDisk;
    m_iCurrentDisk = n;
    const std::string name = GetNumberedVolumeName(n == m_iLastDisk);
    // Open the next volume before letting go of the current one, so that a missing volume
    // leaves the storage on a file it can still read.
    CZipBigFile next;
    if (!next.Open(name, CZipBigFile::modeNoTruncate | CZipBigFile::modeRead)) {
        m_iCurrentDisk = previous;
        const int err = errno;
        throw keldor::FileError(name, err, "cannot open volume");
    }
    m_file = std::move(next);
    m_pFile = &m_file;
}

std::string CZipStorage::GetNumberedVolumeName(bool isLast) const
{
    const std::string& path = m_szArchivePath;
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        dot = path.size();
    std::string name = path.substr(0, dot) + ".";
    if (isLast) {
        name += "zip";
    } else {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%.3d", m_iCurrentDisk);
        name += digits;
    }
    return name;
}

void CZipStorage::Close(bool afterException)
{
    struct Release {
        CZipStorage& s;
        ~Release()
        {
            s.m_file.Close();
            s.m_writeBuffer.Free();
            s.m_uBytesInWriteBuffer = 0;
            s.m_iCurrentDisk = -1;
            s.m_iSpanMode = spanNone;
            s.m_pFile = nullptr;
        }
    } release{*this};
    if (!afterException && m_pFile && m_pFile->IsOpen())
        Flush();
}

bool CZipStorage::HasNextVolume() const
{
    // The last volume has nothing after it: running off its end is a truncated archive.
    return m_iSpanMode == spanNumbered && m_iCurrentDisk < m_iLastDisk;
}

void CZipStorage::RaiseError(int code) const
{
    const std::string path = m_pFile ? m_pFile->GetFilePath() : m_szArchivePath;
    throw CZipException(code, path);
}
