#pragma once
// A SQLite VFS over the system's default one that fails or kills on request, for the faults a disk
// and a user can cause: a full disk (writes fail with SQLITE_FULL), an unreadable file (reads fail
// with an I/O error) and a process killed in the middle of a copy (SIGKILL at the n-th read or
// write).
// Registered as the default VFS on first use, so that every file connection of the test process
// goes through it; until a fault is armed it only passes each call on. Files are picked by a part
// of their path.
#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

namespace orrely::test {

class FaultyVfs {
  public:
    static FaultyVfs& instance() {
        static FaultyVfs* vfs = new FaultyVfs();  // registered with SQLite for the process's life
        return *vfs;
    }

    // Faults apply to files whose path contains `part` (an empty part: every file).
    void fail_writes(const std::string& part) { arm(part, Fault::FullDisk, 0); }
    void fail_reads(const std::string& part) { arm(part, Fault::ReadError, 0); }
    // The process kills itself at the n-th read or write of such a file from now on.
    void kill_at_access(const std::string& part, int n) { arm(part, Fault::Kill, n); }
    void heal() { arm("", Fault::None, 0); }

  private:
    enum class Fault { None, FullDisk, ReadError, Kill };

    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        std::string* path;
    };

    FaultyVfs() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.zName = "faulty";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pAppData = this;
        vfs_.xOpen = &FaultyVfs::open;
        methods_.iVersion = 2;  // no memory mapping: every read goes through xRead
        methods_.xClose = [](sqlite3_file* f) {
            File* file = as_file(f);
            int rc = file->real->pMethods->xClose(file->real);
            delete file->path;
            return rc;
        };
        methods_.xRead = [](sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
            File* file = as_file(f);
            switch (instance().fault_for(*file->path, /*reading=*/true)) {
                case Fault::ReadError:
                    return SQLITE_IOERR_READ;
                case Fault::Kill:
                    std::raise(SIGKILL);
                    return SQLITE_IOERR_READ;
                default:
                    return file->real->pMethods->xRead(file->real, buf, amount, offset);
            }
        };
        methods_.xWrite = [](sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
            File* file = as_file(f);
            switch (instance().fault_for(*file->path, /*reading=*/false)) {
                case Fault::FullDisk:
                    return SQLITE_FULL;
                case Fault::Kill:
                    std::raise(SIGKILL);
                    return SQLITE_FULL;
                default:
                    break;
            }
            return file->real->pMethods->xWrite(file->real, buf, amount, offset);
        };
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return as_file(f)->real->pMethods->xTruncate(as_file(f)->real, size);
        };
        methods_.xSync = [](sqlite3_file* f, int flags) {
            return as_file(f)->real->pMethods->xSync(as_file(f)->real, flags);
        };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return as_file(f)->real->pMethods->xFileSize(as_file(f)->real, size);
        };
        methods_.xLock = [](sqlite3_file* f, int level) {
            return as_file(f)->real->pMethods->xLock(as_file(f)->real, level);
        };
        methods_.xUnlock = [](sqlite3_file* f, int level) {
            return as_file(f)->real->pMethods->xUnlock(as_file(f)->real, level);
        };
        methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return as_file(f)->real->pMethods->xCheckReservedLock(as_file(f)->real, out);
        };
        methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return as_file(f)->real->pMethods->xFileControl(as_file(f)->real, op, arg);
        };
        methods_.xSectorSize = [](sqlite3_file* f) {
            return as_file(f)->real->pMethods->xSectorSize(as_file(f)->real);
        };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return as_file(f)->real->pMethods->xDeviceCharacteristics(as_file(f)->real);
        };
        methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return as_file(f)->real->pMethods->xShmMap(as_file(f)->real, page, size, extend, out);
        };
        methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            return as_file(f)->real->pMethods->xShmLock(as_file(f)->real, offset, n, flags);
        };
        methods_.xShmBarrier = [](sqlite3_file* f) { as_file(f)->real->pMethods->xShmBarrier(as_file(f)->real); };
        methods_.xShmUnmap = [](sqlite3_file* f, int del) {
            return as_file(f)->real->pMethods->xShmUnmap(as_file(f)->real, del);
        };
        sqlite3_vfs_register(&vfs_, /*makeDflt=*/1);
    }

    static File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
        auto* self = static_cast<FaultyVfs*>(vfs->pAppData);
        File* file = as_file(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->path = new std::string(name ? name : "");
        int rc = self->real_->xOpen(self->real_, name, file->real, flags, out_flags);
        if (file->real->pMethods) {
            file->base.pMethods = &self->methods_;
        } else {
            file->base.pMethods = nullptr;
            delete file->path;
        }
        return rc;
    }

    void arm(const std::string& part, Fault fault, int n) {
        std::lock_guard lock(mutex_);
        part_ = part;
        fault_ = fault;
        accesses_left_ = n;
    }

    Fault fault_for(const std::string& path, bool reading) {
        std::lock_guard lock(mutex_);
        if (fault_ == Fault::None || path.find(part_) == std::string::npos) return Fault::None;
        if (fault_ == Fault::Kill) return --accesses_left_ <= 0 ? Fault::Kill : Fault::None;
        if (fault_ == Fault::ReadError) return reading ? Fault::ReadError : Fault::None;
        return reading ? Fault::None : Fault::FullDisk;
    }

    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs vfs_{};
    sqlite3_io_methods methods_{};
    std::mutex mutex_;
    std::string part_;
    Fault fault_ = Fault::None;
    int accesses_left_ = 0;
};

}  // namespace orrely::test
