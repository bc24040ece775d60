"""The asyncio pool of qxasyncthread written in plain Python, for comparison.

Same algorithm as the native module: tasks made from the registered entries
(or the argument sets of map), run whole or group by group through
_execute_tasks, which gathers one group under a semaphore.
"""
import asyncio
import enum


class Status(enum.Enum):
    unstart: int = 0
    running: int = 1
    finish: int = 2


class PoolError(Exception):
    pass


class AsyncPool:
    def __init__(self, max_workers: int = None, group: int = 0, time_interval: float = 0.0):
        self.max_workers = max_workers if max_workers is not None else 5
        self._status = Status.unstart
        self._asythreads = []
        self._results = None
        self._group_size = group
        self._group_interval = time_interval

    def put(self, func, *args, **kwargs):
        self._asythreads.append([func, args, kwargs])

    async def _run_groups(self, tasks):
        if self._group_size > 0:
            all_results = []
            begin = 0
            while begin < len(tasks):
                size = self._group_size
                end = begin + size if size > 0 else len(tasks)
                all_results.extend(await self._execute_tasks(tasks[begin:end]))
                if end < len(tasks) and self._group_interval > 0:
                    await asyncio.sleep(self._group_interval)
                begin = end
            return all_results
        return await self._execute_tasks(tasks)

    def start(self) -> list:
        if self._status == Status.running:
            raise PoolError("Exist Task is Running, Start Failed")
        self._status = Status.running

        async def _in():
            tasks = []
            for item in self._asythreads:
                func, args, kwargs = item
                tasks.append(func(*args, **kwargs))
            return await self._run_groups(tasks)

        return self._run_on_new_loop(_in, "Error during concurrent execution: ")

    async def _execute_tasks(self, tasks):
        if self.max_workers is not None:
            semaphore = asyncio.Semaphore(self.max_workers)

            async def sem_task(task):
                async with semaphore:
                    return await task

            tasks = [sem_task(task) for task in tasks]
        return await asyncio.gather(*tasks, return_exceptions=True)

    def map(self, func, *args) -> list:
        if self._status == Status.running:
            raise PoolError("Exist Task is Running, Start Failed")
        self._status = Status.running

        async def _in():
            if len(args) == 1 and isinstance(args[0], (list, tuple)):
                arg_sets = args[0]
            else:
                arg_sets = [a if isinstance(a, (list, tuple)) else (a,) for a in args]
            tasks = [func(*arg_set) for arg_set in arg_sets]
            all_results = await self._run_groups(tasks)
            for res in all_results:
                if isinstance(res, Exception):
                    raise PoolError(f"Task execution failed: {res}")
            return all_results

        return self._run_on_new_loop(_in, "Error during map execution: ")

    def _run_on_new_loop(self, _in, failure):
        try:
            return asyncio.run(_in())
        except Exception as e:
            raise PoolError(f"{failure}{e}")
        finally:
            self._status = Status.finish
