#include "child_stack.h"

#include <sys/mman.h>

#include <atomic>

namespace {

// Null while a start holds it, or before the first start.
std::atomic<void*> kept{nullptr};

}  // namespace

ChildStack::ChildStack() : base_(kept.exchange(nullptr, std::memory_order_acquire)) {
  if (base_ == nullptr) {
    // Mapped rather than allocated: a start fails with ENOMEM, never throws.
    void* const mapped = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    base_ = mapped == MAP_FAILED ? nullptr : mapped;
  }
}

ChildStack::~ChildStack() {
  if (base_ == nullptr) {
    return;
  }
  // Kept unless another start has kept its own meanwhile.
  void* empty = nullptr;
  if (!kept.compare_exchange_strong(empty, base_, std::memory_order_release,
                                    std::memory_order_relaxed)) {
    munmap(base_, kSize);
  }
}

void* ChildStack::top() const {
  return base_ == nullptr ? nullptr : static_cast<std::byte*>(base_) + kSize;
}
