/*
 * Allocates package buffers: requests under 8 MiB come from malloc, larger ones from an anonymous
 * private mapping. free_package_memory must receive the size used at allocation, because that size
 * alone picks free or munmap and the length to unmap.
 */
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "updater.hpp"

namespace ruvo::updater {
namespace {

constexpr std::size_t k_huge_page = 2 * 1024 * 1024;
constexpr std::size_t k_map_threshold = 4 * k_huge_page;

std::size_t mapped_size(std::size_t bytes) {
  // Rounds up to whole 2 MiB units, so a 9 MiB request maps 10 MiB.
  return (bytes + k_huge_page - 1) / k_huge_page * k_huge_page;
}

}  // namespace

void* allocate_package_memory(std::size_t bytes) {
  if (bytes < k_map_threshold) {
    // Zero is raised to one so that a null from malloc(0) is never taken for exhaustion.
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  void* p = mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void free_package_memory(void* memory, std::size_t bytes) noexcept {
  if (bytes < k_map_threshold) {
    std::free(memory);
  } else {
    munmap(memory, mapped_size(bytes));
  }
}

}  // namespace ruvo::updater
