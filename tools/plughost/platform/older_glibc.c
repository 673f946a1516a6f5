// SPDX-License-Identifier: MIT
// The statically linked GCC runtimes of a released plughost call two glibc functions newer than
// glibc 2.34: the unwinder's _dl_find_object (2.35) and random_device's arc4random (2.36). The link
// wraps both (--wrap) with these versions, built on functions every glibc since 2.25 has, so the
// program runs on glibc 2.34.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

struct object_search {
    uintptr_t address;
    struct dl_find_object* result;
};

// The loaded object one of whose segments holds the address: its extent and its
// PT_GNU_EH_FRAME, which is what the unwinder reads.
static int find_in_object(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct object_search* search = data;
    uintptr_t start = UINTPTR_MAX;
    uintptr_t end = 0;
    void* eh_frame = NULL;
    int holds_address = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* header = &info->dlpi_phdr[i];
        const uintptr_t segment = info->dlpi_addr + header->p_vaddr;
        if (header->p_type == PT_LOAD) {
            if (search->address >= segment && search->address - segment < header->p_memsz)
                holds_address = 1;
            if (segment < start)
                start = segment;
            if (segment + header->p_memsz > end)
                end = segment + header->p_memsz;
        } else if (header->p_type == PT_GNU_EH_FRAME) {
            eh_frame = (void*)segment;
        }
    }
    if (!holds_address)
        return 0;
    memset(search->result, 0, sizeof *search->result);
    search->result->dlfo_map_start = (void*)start;
    search->result->dlfo_map_end = (void*)end;
    search->result->dlfo_eh_frame = eh_frame;
    return 1;
}

int __wrap__dl_find_object(void* address, struct dl_find_object* result);
int __wrap__dl_find_object(void* address, struct dl_find_object* result) {
    struct object_search search = {(uintptr_t)address, result};
    return dl_iterate_phdr(find_in_object, &search) ? 0 : -1;
}

uint32_t __wrap_arc4random(void);
uint32_t __wrap_arc4random(void) {
    uint32_t value;
    unsigned char* bytes = (unsigned char*)&value;
    size_t filled = 0;
    while (filled < sizeof value) {
        const ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
        if (got > 0)
            filled += (size_t)got;
        else if (got < 0 && errno != EINTR)
            abort();  // as arc4random does when the kernel gives no entropy
    }
    return value;
}
