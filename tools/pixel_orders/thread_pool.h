/* SPDX-License-Identifier: MIT */
/* A pool of threads that outlives each call: the threads a call starts wait for the next call's
 * work instead of ending. */
#ifndef VARNELLE_PIXEL_ORDERS_THREAD_POOL_H
#define VARNELLE_PIXEL_ORDERS_THREAD_POOL_H

typedef void (*PoolTask)(void* context, int part);

/* Runs task(context, part) once for each part from 0 to parts - 1 and returns when all have run.
 * The calling thread runs parts too; up to parts - 1 of the pool's threads take the others, more
 * being started as needed. Where no thread can be started, the calling thread runs every part.
 * Calls from several threads at once share the pool. */
void pool_run(int parts, PoolTask task, void* context);

#endif
