// Threads, a lock and a condition variable: the standard ones where the C++ library has them, the
// Win32 ones where it was built without threads (the win32 thread model of MinGW's GCC 12).
#ifndef VINTREL_TOOLS_THREADS_H
#define VINTREL_TOOLS_THREADS_H

#include <chrono>
#include <functional>
#include <memory>

#if defined(_WIN32) && !defined(_GLIBCXX_HAS_GTHREADS) && defined(__GLIBCXX__)
#define VINTREL_WIN32_THREADS 1
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace vcli {

#if defined(VINTREL_WIN32_THREADS)

class Mutex {
public:
    void lock() { AcquireSRWLockExclusive(&native); }
    void unlock() { ReleaseSRWLockExclusive(&native); }
    SRWLOCK native = SRWLOCK_INIT;
};

class ConditionVariable {
public:
    void notifyAll() { WakeAllConditionVariable(&native); }
    /// Waits until notified or the time is up; `locked` is held by the caller.
    void waitFor(Mutex &locked, std::chrono::milliseconds time) {
        SleepConditionVariableSRW(&native, &locked.native, static_cast<DWORD>(time.count()), 0);
    }

private:
    CONDITION_VARIABLE native = CONDITION_VARIABLE_INIT;
};

class Thread {
public:
    explicit Thread(std::function<void()> body)
        : work(std::make_unique<std::function<void()>>(std::move(body))),
          handle(CreateThread(nullptr, 0, run, work.get(), 0, nullptr)) {
        if (handle == nullptr)
            (*work)(); // no thread to be had: do the work here
    }
    Thread(Thread &&other) noexcept : work(std::move(other.work)), handle(other.handle) {
        other.handle = nullptr;
    }
    Thread(const Thread &) = delete;
    ~Thread() { join(); }
    void join() {
        if (handle != nullptr) {
            WaitForSingleObject(handle, INFINITE);
            CloseHandle(handle);
            handle = nullptr;
        }
    }

private:
    static DWORD WINAPI run(void *body) {
        (*static_cast<std::function<void()> *>(body))();
        return 0;
    }
    std::unique_ptr<std::function<void()>> work;
    HANDLE handle;
};

#else

class Mutex {
public:
    void lock() { native.lock(); }
    void unlock() { native.unlock(); }

private:
    std::mutex native;
};

class ConditionVariable {
public:
    void notifyAll() { native.notify_all(); }
    /// Waits until notified or the time is up; `locked` is held by the caller.
    void waitFor(Mutex &locked, std::chrono::milliseconds time) { native.wait_for(locked, time); }

private:
    std::condition_variable_any native;
};

class Thread {
public:
    explicit Thread(std::function<void()> body) : native(std::move(body)) {}
    void join() {
        if (native.joinable())
            native.join();
    }

private:
    std::thread native;
};

#endif

/// Holds a Mutex for the life of the object.
class Lock {
public:
    explicit Lock(Mutex &held) : mutex(held) { mutex.lock(); }
    ~Lock() { mutex.unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    Mutex &mutex;
};

} // namespace vcli

#endif
