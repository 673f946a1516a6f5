/* SPDX-License-Identifier: MIT */
#include <windows.h>

#include "thread_pool.h"

/* More than any processor offers a call; each thread costs only its stack's address space. */
enum { kMostThreads = 256 };

typedef struct Job {
    PoolTask task;
    void* context;
    int parts;
    int taken; /* parts handed out */
    int done;  /* parts finished */
    CONDITION_VARIABLE finished;
    struct Job* next; /* in the list of jobs with parts not yet taken */
} Job;

static SRWLOCK lock = SRWLOCK_INIT;
static CONDITION_VARIABLE work_waiting = CONDITION_VARIABLE_INIT;
static Job* jobs; /* oldest first; under lock, as everything here */
static int started;
static int idle;

static int take_part(Job** job) {
    Job* first = jobs;
    *job = first;
    const int part = first->taken++;
    if (first->taken == first->parts) {
        jobs = first->next;
    }
    return part;
}

static void remove_job(Job* job) {
    for (Job** link = &jobs; *link != NULL; link = &(*link)->next) {
        if (*link == job) {
            *link = job->next;
            return;
        }
    }
}

static void finish_part(Job* job) {
    if (++job->done == job->parts) {
        WakeConditionVariable(&job->finished);
    }
}

static DWORD WINAPI worker(void* unused) {
    (void)unused;
    AcquireSRWLockExclusive(&lock);
    for (;;) {
        while (jobs == NULL) {
            ++idle;
            SleepConditionVariableSRW(&work_waiting, &lock, INFINITE, 0);
            --idle;
        }
        Job* job;
        const int part = take_part(&job);
        ReleaseSRWLockExclusive(&lock);
        job->task(job->context, part);
        AcquireSRWLockExclusive(&lock);
        /* The job may end as soon as the lock is let go: nothing of it is touched after this. */
        finish_part(job);
    }
    return 0;
}

/* Under lock. The threads wait inside this DLL until the process ends, so it is pinned: a
 * FreeLibrary can't unload it beneath them. */
static void start_threads(int wanted) {
    if (started == 0) {
        HMODULE self;
        if (!GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                (LPCWSTR)(void*)&lock, &self)) {
            return;
        }
    }
    for (int i = 0; i < wanted && started < kMostThreads; ++i) {
        HANDLE thread = CreateThread(NULL, 0, worker, NULL, 0, NULL);
        if (thread == NULL) {
            break;
        }
        CloseHandle(thread);
        ++started;
    }
}

void pool_run(int parts, PoolTask task, void* context) {
    if (parts <= 1) {
        for (int part = 0; part < parts; ++part) {
            task(context, part);
        }
        return;
    }
    Job job = {task, context, parts, 0, 0, CONDITION_VARIABLE_INIT, NULL};
    AcquireSRWLockExclusive(&lock);
    Job** last = &jobs;
    while (*last != NULL) {
        last = &(*last)->next;
    }
    *last = &job;
    /* Idle threads may go to other jobs; this starts enough for this one's parts if none do. */
    if (idle < parts - 1) {
        start_threads(parts - 1 - idle);
    }
    WakeAllConditionVariable(&work_waiting);
    while (job.taken < job.parts) {
        const int part = job.taken++;
        if (job.taken == job.parts) {
            remove_job(&job);
        }
        ReleaseSRWLockExclusive(&lock);
        task(context, part);
        AcquireSRWLockExclusive(&lock);
        finish_part(&job);
    }
    while (job.done < job.parts) {
        SleepConditionVariableSRW(&job.finished, &lock, INFINITE, 0);
    }
    ReleaseSRWLockExclusive(&lock);
}
