"""Progress of long work: a tqdm bar of evaluations with their rate and the
best value, on a terminal's stderr or in a notebook, or a caller's callable."""

from __future__ import annotations

import sys


def check(progress, function):
    """Refuses a progress argument other than None, a bool or a callable."""
    if progress is None or isinstance(progress, bool) or callable(progress):
        return
    raise TypeError(f"{function}: progress: None (a bar when interactive), True, False or a"
                    f" callable expected, not {type(progress).__name__}")


def _in_notebook():
    shell = sys.modules.get("IPython")
    try:
        return type(shell.get_ipython()).__name__ == "ZMQInteractiveShell"
    except Exception:
        return False


def _interactive():
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):  # replaced or closed
        return False


class Reporter:
    """What a long run reports after each of its steps.

    progress: None shows a bar when stderr is a terminal or in a notebook;
    True always, False never; a callable is called as progress(step,
    steps, best) instead. The bar counts evaluations (total), so that its
    rate is evaluations/s."""

    def __init__(self, progress, total, desc, initial=0):
        self.callback = progress if callable(progress) and not isinstance(progress, bool) else None
        self.bar = None
        show = (_interactive() or _in_notebook()) if progress is None else progress is True
        if self.callback is None and show:
            try:
                if _in_notebook():
                    from tqdm.auto import tqdm
                else:
                    from tqdm import tqdm
            except ImportError:  # no bar without tqdm (Debian: python3-tqdm)
                return
            self.bar = tqdm(total=total, initial=initial, desc=desc, unit="eval",
                            unit_scale=True, dynamic_ncols=True, file=sys.stderr, leave=True)

    def update(self, step, steps, evaluated, best):
        """After a step: `evaluated` evaluations done in all, `best` the best
        value so far (None before one)."""
        if self.callback is not None:
            self.callback(step, steps, best)
        elif self.bar is not None:
            if best is not None:
                self.bar.set_postfix_str(f"best {best:.6g}", refresh=False)
            self.bar.update(evaluated - self.bar.n)  # redrawn at most every 0.1 s

    def close(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
