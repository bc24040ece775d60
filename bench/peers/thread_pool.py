"""A plain-Python rendition of qx_ThreadPool, the peer of the native pool in
bench_thread_pool.py: the same queues, lock, counters and worker loop."""
import queue
import threading
import time
from enum import Enum


class Status(Enum):
    unstarted = 0
    running = 1
    finished = 2
    terminated = 3


class PyThreadPool:
    def __init__(self, max_workers=5, daemon=False):
        self.max_workers = max_workers
        self.daemon = daemon
        self.status = Status.unstarted
        self.task_count = 0
        self.task_finished_count = 0
        self.task_unfinished_count = 0
        self._task_queue = queue.Queue()
        self._result_queue = queue.Queue()
        self._workers = []
        self._stop_event = threading.Event()
        self._group_size = 0
        self._group_interval = 0.0
        self._lock = threading.Lock()

    def put(self, func, *args, **kwargs):
        if self.status in (Status.running, Status.finished):
            raise RuntimeError("Cannot add tasks after pool has started")
        with self._lock:
            self._task_queue.put((func, args, kwargs))
            self.task_count += 1
            self.task_unfinished_count += 1

    def start(self):
        if self.status != Status.unstarted:
            raise RuntimeError("Pool can only be started from unstarted state")
        self.status = Status.running
        for _ in range(self.max_workers):
            t = threading.Thread(target=self._worker)
            t.daemon = self.daemon
            t.start()
            self._workers.append(t)

    def startAndWait(self):
        self.start()
        return list(self._result_generator())

    def map(self, func, *iterables, timeout=None):
        if self.status != Status.unstarted:
            raise RuntimeError("Pool can only be started from unstarted state")
        if len(iterables) == 1:
            arg_sets = [(x,) for x in iterables[0]]
        else:
            arg_sets = list(zip(*iterables))
        for args in arg_sets:
            self.put(func, *args)
        self.start()
        return self._result_generator(timeout)

    def _result_generator(self, timeout=None):
        remaining = self.task_count
        start_time = time.time()
        while remaining > 0:
            try:
                remaining_time = None
                if timeout is not None:
                    remaining_time = max(0, timeout - (time.time() - start_time))
                result = self._result_queue.get(timeout=remaining_time)
                remaining -= 1
                yield result
            except queue.Empty:
                self.stopAnyWay()
                raise RuntimeError("ThreadPool operation timed out")
            except Exception as e:
                self.stopAnyWay()
                raise RuntimeError(f"ThreadPool error: {e}")

    def stopAnyWay(self):
        self.status = Status.terminated
        self._stop_event.set()
        with self._lock:
            for q in (self._task_queue, self._result_queue):
                while not q.empty():
                    try:
                        q.get_nowait()
                    except queue.Empty:
                        break
        for t in self._workers:
            if t.is_alive():
                t.join(timeout=0.1)

    def _worker(self):
        while not self._stop_event.is_set():
            try:
                if self._group_size > 0:
                    tasks = []
                    for _ in range(self._group_size):
                        if not self._task_queue.empty():
                            try:
                                tasks.append(self._task_queue.get_nowait())
                            except queue.Empty:
                                pass
                    if tasks:
                        for task in tasks:
                            self._process_task(task)
                        if not self._task_queue.empty() and self._group_interval > 0:
                            time.sleep(self._group_interval)
                else:
                    task = self._task_queue.get(timeout=0.1)
                    self._process_task(task)
            except Exception:
                continue
            with self._lock:
                if self.task_finished_count == self.task_count:
                    self.status = Status.finished
                    break

    def _process_task(self, task):
        func, args, kwargs = task
        try:
            self._result_queue.put(func(*args, **kwargs))
        except Exception as e:
            self._result_queue.put(e)
        finally:
            with self._lock:
                self.task_finished_count += 1
                self.task_unfinished_count -= 1
