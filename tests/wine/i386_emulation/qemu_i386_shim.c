/* Preloaded into every process of Wine's 32-bit loader run under qemu-i386 7.2 (user mode), on a
 * kernel that runs no i386 programs itself. It covers two places where the emulator differs from
 * that kernel, each of which breaks Wine:
 *
 * - A mapping asked for with MAP_FIXED_NOREPLACE is placed elsewhere rather than refused: Wine's
 *   reservation of its fixed ranges then fails ("failed to map the shared user data"), and a
 *   prefix made so has no 32-bit half.
 * - One descriptor table serves all the guest's threads. A thread-area entry (set_thread_area) is
 *   therefore shared, and each reload of %fs or %gs (Wine's signal handlers and context switches,
 *   every return from a signal) hands a thread the TEB or TLS of whichever thread set it last:
 *   random crashes, "stack smashing detected", hangs. LDT entries are shared too, but a thread can
 *   have one of its own. So glibc's %gs moves to an LDT entry per thread, and Wine, refused
 *   set_thread_area, takes an LDT entry per thread for its TEB (%fs), as it does on kernels
 *   without that call.
 *
 * It relies on internals of qemu 7.2, Wine 8.0 and glibc 2.36. Built freestanding (-m32
 * -nostdlib): the few libc functions it calls are declared here, so no 32-bit development
 * packages are needed. */

typedef unsigned int size_t;

extern void* dlsym(void* handle, const char* name);
extern int* __errno_location(void);
extern int munmap(void* addr, size_t length);
extern void* malloc(size_t size);
extern void free(void* p);

#define NEXT_DEFINITION ((void*)-1l) /* RTLD_NEXT */
#define MAP_FAILED ((void*)-1)
#define MAP_FIXED_NOREPLACE 0x100000
#define EEXIST 17
#define ENOSYS 38

/* i386 system call numbers */
#define NR_modify_ldt 123
#define NR_sched_yield 158
#define NR_rt_sigprocmask 175
#define NR_set_thread_area 243

#define SIG_BLOCK 0
#define SIG_SETMASK 2
#define WRITE_LDT 0x11

typedef long (*syscall_fn)(long, ...);
typedef void* (*mmap_fn)(void*, size_t, int, int, int, long);
typedef void* (*mmap64_fn)(void*, size_t, int, int, int, long long);
typedef int (*pthread_create_fn)(void*, const void*, void* (*)(void*), void*);

static syscall_fn real_syscall;
static mmap_fn real_mmap;
static mmap64_fn real_mmap64;
static pthread_create_fn real_pthread_create;

static void find_real_functions(void) {
  if (!real_syscall) real_syscall = (syscall_fn)dlsym(NEXT_DEFINITION, "syscall");
  if (!real_mmap) real_mmap = (mmap_fn)dlsym(NEXT_DEFINITION, "mmap");
  if (!real_mmap64) real_mmap64 = (mmap64_fn)dlsym(NEXT_DEFINITION, "mmap64");
  if (!real_pthread_create)
    real_pthread_create = (pthread_create_fn)dlsym(NEXT_DEFINITION, "pthread_create");
}

/* ---- MAP_FIXED_NOREPLACE: the address asked for, or EEXIST ---- */

static void* at_the_address_or_refused(void* wanted, void* got, size_t length) {
  if (got == MAP_FAILED || got == wanted) return got;
  munmap(got, length);
  *__errno_location() = EEXIST;
  return MAP_FAILED;
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, long offset) {
  find_real_functions();
  if (!addr || !(flags & MAP_FIXED_NOREPLACE))
    return real_mmap(addr, length, prot, flags, fd, offset);
  return at_the_address_or_refused(
      addr, real_mmap(addr, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset), length);
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, long long offset) {
  find_real_functions();
  if (!addr || !(flags & MAP_FIXED_NOREPLACE))
    return real_mmap64(addr, length, prot, flags, fd, offset);
  return at_the_address_or_refused(
      addr, real_mmap64(addr, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset), length);
}

/* ---- segments of each thread's own ---- */

/* The kernel's struct user_desc; flags: seg_32bit (bit 0), limit_in_pages (4), useable (6). */
struct user_desc {
  unsigned entry_number, base_addr, limit, flags;
};
#define FLAT_DATA_SEGMENT (1u << 0 | 1u << 4 | 1u << 6)

/* Wine hands out LDT entries from the bottom; ours come from the top and are never given back, so
 * a process that starts thousands of threads runs out (its later threads then keep the shared
 * entry). */
static volatile int next_free_ldt_entry = 8191;
/* glibc's thread-area entry of the GDT, shared by every thread: the selector %gs had at load. */
static unsigned short shared_gs;
static volatile int creating;

static unsigned short gs_selector(void) {
  unsigned short selector;
  __asm__ volatile("movw %%gs, %0" : "=r"(selector));
  return selector;
}

static void load_gs(unsigned short selector) {
  __asm__ volatile("movw %0, %%gs" : : "r"(selector));
}

/* The thread's own TCB: glibc keeps its address at %gs:0. */
static unsigned thread_control_block(void) {
  unsigned tcb;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(tcb));
  return tcb;
}

/* Moves the calling thread's %gs to an LDT entry of its own with the same base. */
static void own_gs(void) {
  struct user_desc entry;
  entry.entry_number = (unsigned)__sync_fetch_and_sub(&next_free_ldt_entry, 1);
  entry.base_addr = thread_control_block();
  entry.limit = 0xfffff;
  entry.flags = FLAT_DATA_SEGMENT;
  if (real_syscall(NR_modify_ldt, WRITE_LDT, &entry, sizeof entry) == 0)
    load_gs((unsigned short)(entry.entry_number << 3 | 7)); /* LDT, privilege 3 */
}

__attribute__((constructor)) static void on_load(void) {
  find_real_functions();
  shared_gs = gs_selector();
  own_gs();
}

/* Wine sets its TEB's %fs with syscall(set_thread_area); refused, it uses an LDT entry of the
 * thread's own. glibc's own calls do not come through here. */
long syscall(long number, ...) {
  __builtin_va_list list;
  long a[6];
  __builtin_va_start(list, number);
  for (int i = 0; i < 6; ++i)
    a[i] = __builtin_va_arg(list, long);
  __builtin_va_end(list);
  find_real_functions();
  if (number == NR_set_thread_area) {
    *__errno_location() = ENOSYS;
    return -1;
  }
  return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

struct thread_start {
  void* (*function)(void*);
  void* argument;
  unsigned long signal_mask[2];
};

static void* own_gs_then_run(void* p) {
  struct thread_start start = *(struct thread_start*)p;
  free(p);
  own_gs();
  real_syscall(NR_rt_sigprocmask, SIG_SETMASK, start.signal_mask, 0, sizeof start.signal_mask);
  return start.function(start.argument);
}

/* glibc gives the new thread its TLS through the thread-area entry that %gs names, so the thread
 * is created on the shared entry, pointed at the creator's own TLS first: one creation at a time
 * in the process, signals blocked throughout (a signal's return would reload %gs). The new thread
 * starts with them blocked and takes its own entry before it unblocks them. */
int pthread_create(void* thread, const void* attributes, void* (*function)(void*), void* argument) {
  find_real_functions();
  struct thread_start* start = malloc(sizeof *start);
  if (!start) return real_pthread_create(thread, attributes, function, argument);
  start->function = function;
  start->argument = argument;

  unsigned long all[2] = {~0ul, ~0ul}, before[2];
  real_syscall(NR_rt_sigprocmask, SIG_BLOCK, all, before, sizeof all);
  start->signal_mask[0] = before[0];
  start->signal_mask[1] = before[1];
  while (__sync_lock_test_and_set(&creating, 1))
    real_syscall(NR_sched_yield);
  unsigned short own = gs_selector();
  struct user_desc entry;
  entry.entry_number = shared_gs >> 3;
  entry.base_addr = thread_control_block();
  entry.limit = 0xfffff;
  entry.flags = FLAT_DATA_SEGMENT;
  real_syscall(NR_set_thread_area, &entry);
  load_gs(shared_gs);
  int result = real_pthread_create(thread, attributes, own_gs_then_run, start);
  load_gs(own);
  __sync_lock_release(&creating);
  real_syscall(NR_rt_sigprocmask, SIG_SETMASK, before, 0, sizeof before);
  if (result != 0) free(start); /* else the new thread frees it */
  return result;
}
