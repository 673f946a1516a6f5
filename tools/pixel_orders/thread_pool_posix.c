/* SPDX-License-Identifier: MIT */
/* pthread_sigmask and the signal sets are POSIX, beyond ISO C. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <signal.h>

#include "thread_pool.h"

/* More than any processor offers a call; each thread costs only its stack's address space. */
enum { kMostThreads = 256 };

typedef struct Job {
    PoolTask task;
    void* context;
    int parts;
    int taken; /* parts handed out */
    int done;  /* parts finished */
    pthread_cond_t finished;
    struct Job* next; /* in the list of jobs with parts not yet taken */
} Job;

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_waiting = PTHREAD_COND_INITIALIZER;
static Job* jobs; /* oldest first; under lock, as everything here */
static int started;
static int idle;
static pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;

/* Takes the next part of the first job with parts left; the job leaves the list with its last. */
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
        pthread_cond_signal(&job->finished);
    }
}

static void* worker(void* unused) {
    (void)unused;
    pthread_mutex_lock(&lock);
    for (;;) {
        while (jobs == NULL) {
            ++idle;
            pthread_cond_wait(&work_waiting, &lock);
            --idle;
        }
        Job* job;
        const int part = take_part(&job);
        pthread_mutex_unlock(&lock);
        job->task(job->context, part);
        pthread_mutex_lock(&lock);
        /* The job may end as soon as the lock is let go: nothing of it is touched after this. */
        finish_part(job);
    }
    return NULL;
}

/* A child of fork has the forking thread alone: the pool starts empty there. */
static void before_fork(void) { pthread_mutex_lock(&lock); }
static void after_fork_in_parent(void) { pthread_mutex_unlock(&lock); }
static void after_fork_in_child(void) {
    pthread_mutex_init(&lock, NULL);
    pthread_cond_init(&work_waiting, NULL);
    jobs = NULL;
    started = 0;
    idle = 0;
}
static void register_fork_handlers(void) {
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

/* Under lock. New threads take no signal: the caller's program handles them on its own threads. */
static void start_threads(int wanted) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (int i = 0; i < wanted && started < kMostThreads; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, worker, NULL) != 0) {
            break;
        }
        ++started;
    }
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    pthread_attr_destroy(&attributes);
}

void pool_run(int parts, PoolTask task, void* context) {
    if (parts <= 1) {
        for (int part = 0; part < parts; ++part) {
            task(context, part);
        }
        return;
    }
    pthread_once(&fork_handlers_once, register_fork_handlers);
    Job job = {task, context, parts, 0, 0, PTHREAD_COND_INITIALIZER, NULL};
    pthread_mutex_lock(&lock);
    Job** last = &jobs;
    while (*last != NULL) {
        last = &(*last)->next;
    }
    *last = &job;
    /* Idle threads may go to other jobs; this starts enough for this one's parts if none do. */
    if (idle < parts - 1) {
        start_threads(parts - 1 - idle);
    }
    pthread_cond_broadcast(&work_waiting);
    while (job.taken < job.parts) {
        const int part = job.taken++;
        if (job.taken == job.parts) {
            remove_job(&job);
        }
        pthread_mutex_unlock(&lock);
        task(context, part);
        pthread_mutex_lock(&lock);
        finish_part(&job);
    }
    while (job.done < job.parts) {
        pthread_cond_wait(&job.finished, &lock);
    }
    pthread_mutex_unlock(&lock);
    pthread_cond_destroy(&job.finished);
}
