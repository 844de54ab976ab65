/*
 * Keeps the process-wide table that maps handle numbers to shared kernel objects, along with the
 * lock and waiter list that waits rely on. Creating code inserts an object and gets a number;
 * later calls turn the number back into a shared reference. Closing removes only the table's
 * reference, so an object lives on while another handle or a running call holds it.
 */
#include <cstdint>
#include <unordered_map>

#include "KernelObject.h"
#include "win32/Errors.h"
#include "win32/Handle.h"
#include "win32/LastError.h"

namespace win32 {
namespace {

struct HandleTable {
    // Guards the map and the next number only; the state of the objects themselves is under
    // KernelLock.
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Multiples of 4 starting high enough that null, small integers and
    // INVALID_HANDLE_VALUE are never valid handles.
    std::uintptr_t next = 0x1000;
};

HandleTable& Table() {
    static HandleTable table;
    return table;
}

}  // namespace

std::mutex& KernelLock() {
    static std::mutex lock;
    return lock;
}

// Removes one registration, the first match; a waiter that is not listed is ignored.
void KernelObject::RemoveWaiter(Waiter* w) {
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        if (*it == w) {
            m_waiters.erase(it);
            return;
        }
    }
}

void KernelObject::NotifyWaiters() {
    for (Waiter* w : m_waiters) w->cv.notify_one();
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const std::uintptr_t id = table.next;
    // Numbers only go up, 0x1000 then 0x1004, so a closed handle does not come to mean a newer
    // object.
    table.next += 4;
    table.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(h));
    // Returns a copy of the reference, made under the lock, so a concurrent CloseHandle cannot
    // destroy the object in the caller's hands.
    return it == table.objects.end() ? nullptr : it->second;
}

}  // namespace win32

BOOL CloseHandle(HANDLE hObject) {
    std::shared_ptr<win32::KernelObject> released;  // destroyed after the table lock is dropped
    {
        auto& table = win32::Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(hObject));
        if (it == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        released = std::move(it->second);
        table.objects.erase(it);
    }
    return TRUE;
}

// This pseudo handle is not in the table; it only serves for comparison in DuplicateHandle.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, HANDLE* lpTarget, DWORD,
                     BOOL, DWORD dwOptions) {
    if (hSourceProcess != GetCurrentProcess() || hTargetProcess != GetCurrentProcess() || lpTarget == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Both handles will share this one object, including its state, such as a file position or an
    // event's signal.
    auto object = win32::LookupHandle(hSource);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpTarget = win32::InsertHandle(std::move(object));
    // Closed after the new handle is in the table.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSource);
    return TRUE;
}
