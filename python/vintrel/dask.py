"""convert_many on a Dask distributed cluster: one task per batch of files.

    from dask.distributed import Client
    import vintrel.dask

    client = Client("tcp://scheduler:8786")
    outcomes = vintrel.dask.convert_on_cluster(client, ["/shared/inbox"], "/shared/out")
    failed = [o for o in outcomes if not o.ok]
    table = vintrel.dask.to_dataframe(outcomes)    # with pandas; to_records() without

The inputs are walked and the outputs named on the client, with the rules and checks of
vintrel.convert_many, before any task starts; so the paths must mean the same files on the
client and on every worker (shared storage mounted at the same place), and vintrel must be
installed on every worker. Each task converts its batch on the worker with `threads` threads
and returns its outcomes; they come back in the order of the inputs.

Needs the distributed package (Debian: python3-distributed).
"""

from __future__ import annotations

from typing import Any, Dict, Iterable, List, Sequence, Tuple

from distributed import Client

from ._batch import Outcome, convert_pairs, plan
from ._library import PathArg

__all__ = ["convert_on_cluster", "to_dataframe", "to_records"]


def _convert_batch(pairs: Sequence[Tuple[str, str]], threads: int) -> List[Outcome]:
    return convert_pairs(pairs, threads)


def convert_on_cluster(
    client: Client,
    inputs: Iterable[PathArg],
    output_dir: PathArg,
    *,
    suffix: str = ".txt",
    batch_size: int = 64,
    threads: int = 1,
) -> List[Outcome]:
    """Converts inputs (files and folder trees) into output_dir on the cluster of client.

    One Outcome per input file, in order, as vintrel.convert_many returns them; a failed file
    does not stop the others. Raises ValueError before any task is submitted when two
    outputs would collide or an output names an input. batch_size files make one task;
    threads is the number of threads each task converts with (1 suits workers that run
    one task per core).
    """
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    pairs = plan(inputs, output_dir, suffix=suffix)
    batches = [pairs[start : start + batch_size] for start in range(0, len(pairs), batch_size)]
    futures = client.map(_convert_batch, batches, threads=threads, pure=False)
    try:
        results = client.gather(futures)
    finally:
        client.cancel(futures)
    return [outcome for batch in results for outcome in batch]


def to_records(outcomes: Iterable[Outcome]) -> List[Dict[str, Any]]:
    """The outcomes as a list of dicts (input, output, code, size, seconds, ok); the code as
    its name where it is a known Result."""
    records = []
    for outcome in outcomes:
        record = outcome._asdict()
        record["code"] = getattr(outcome.code, "name", outcome.code)
        record["ok"] = outcome.ok
        records.append(record)
    return records


def to_dataframe(outcomes: Iterable[Outcome]) -> Any:
    """The outcomes as a pandas DataFrame with the columns of to_records; needs pandas."""
    try:
        import pandas
    except ImportError as error:  # pragma: no cover - depends on the machine
        raise ImportError("to_dataframe needs pandas; to_records needs nothing") from error
    return pandas.DataFrame(to_records(outcomes))
