"""Merged events become the engine's callbacks; the merger classifies one burst per path."""
import os
import pathlib
import threading
import time
from types import SimpleNamespace

import pytest
from watchdog.events import (FileCreatedEvent, FileDeletedEvent, FileModifiedEvent,
                             FileMovedEvent)

from tolvane.tolcore.core import errors
from tolvane.tolcore.diagnostics import crash_reports
from tolvane.tolcore.source_index import SourceIndex
from tolvane.tolcore.utils.anonymizer import anonymizer
from tolvane.tolcore.watcher import EventMerger, FileWatcher, TimedEvent, event_log_extra


FIELDS = ["on_file_modified", "on_other_modified", "on_created", "on_deleted", "on_paired_change",
          "on_moved", "on_any_event", "on_pass_end"]
TIMEOUT = 10


@pytest.fixture
def calls():
    return []


@pytest.fixture
def watcher(tmp_path, monkeypatch, calls):
    monkeypatch.chdir(tmp_path)
    config = SimpleNamespace(watched_paths=[], ignored_paths=[])
    core = SimpleNamespace(root=tmp_path, config=config, source_index=SourceIndex())
    callbacks = FileWatcher.Callbacks(**{
        name: (lambda *args, _name=name: calls.append((_name, *args))) for name in FIELDS})
    return FileWatcher(core, callbacks)


def test_callback_record_fields():
    assert FIELDS == ["on_file_modified", "on_other_modified", "on_created", "on_deleted",
                      "on_paired_change", "on_moved", "on_any_event", "on_pass_end"]
    with pytest.raises(TypeError):
        FileWatcher.Callbacks(on_file_modified=print)


def test_routing_by_kind(watcher, calls, tmp_path, log_records):
    watcher.on_merged_event(FileModifiedEvent("a.py"), True)
    assert calls == [("on_any_event", pathlib.Path("a.py")),
                     ("on_file_modified", tmp_path / "a.py")]
    record = log_records[-1]
    assert record.msg == "Handling modify event for " + anonymizer.anonymize_path("a.py") + "."
    assert record.data == {"event_type": "modified", "src_path": anonymizer.anonymize_path("a.py")}
    calls.clear()
    watcher.on_merged_event(FileModifiedEvent("page.html"), False)
    watcher.on_merged_event(FileDeletedEvent("gone.py"), True)
    watcher.on_merged_event(FileDeletedEvent("notes.txt"), False)   # no module: only logged
    watcher.on_merged_event(FileCreatedEvent("new.py"), True)       # the engine judges it
    watcher.on_merged_event(FileMovedEvent("old.py", "new.py"), False)
    assert [c for c in calls if c[0] not in ("on_any_event", "on_paired_change")] == [
        ("on_other_modified", tmp_path / "page.html"),
        ("on_deleted", tmp_path / "gone.py"),
        ("on_created", tmp_path / "new.py"),
        ("on_moved", pathlib.Path("old.py"), pathlib.Path("new.py")),
    ]
    assert len([c for c in calls if c[0] == "on_any_event"]) == 5


def paired(calls):
    return [c[1] for c in calls if c[0] == "on_paired_change"]


def test_paired_changes(watcher, calls, tmp_path):
    for path in ["a.py", "b.py", "c.py"]:
        watcher.on_merged_event(FileModifiedEvent(path), True)
    p = pathlib.Path
    assert paired(calls) == [[p("a.py"), p("b.py")], [p("b.py"), p("c.py")]]
    calls.clear()
    watcher.on_merged_event(FileModifiedEvent(str(tmp_path / "c.py")), True)  # same file
    watcher.on_merged_event(FileModifiedEvent("page.html"), False)           # not relevant
    assert paired(calls) == []
    assert watcher.last_event.event.src_path == str(tmp_path / "c.py")


@pytest.mark.parametrize("gap_over_grace, pairs", [(0.0, True), (0.01, False)])
def test_the_grace_period_is_inclusive(watcher, calls, monkeypatch, gap_over_grace, pairs):
    watcher.on_merged_event(FileModifiedEvent("a.py"), True)
    watcher.last_event.timestamp = 0.0
    now = FileWatcher.grace_period + gap_over_grace
    monkeypatch.setattr(time, "time", lambda: now)
    watcher.on_merged_event(FileModifiedEvent("b.py"), True)
    assert bool(paired(calls)) is pairs


def engine_done_after(watcher, monkeypatch, seconds):
    """The clock as the engine reads it when it has taken `seconds` past its work on the last
    event: a slow reload, a busy disk, a starved process."""
    handled = watcher.last_event.timestamp + seconds
    monkeypatch.setattr(time, "time", lambda: handled)


@pytest.mark.parametrize("saves_apart, restored, engine_gap, pairs", [
    # Saved a moment apart, reached long apart by the engine: one burst all the same.
    (0.0, False, 100.0, True),
    # Modification times that a tool restores (an archive, `cp -p`) are no save times.
    (0.0, True, 100.0, True),
    # Saved apart, reached at once (the second save came during the first one's long reload).
    (0.3, False, 0.0, True),
    # Saved apart and reached apart: two changes.
    (0.3, False, 100.0, False),
])
def test_files_pair_by_when_they_were_saved(watcher, calls, tmp_path, monkeypatch, saves_apart,
                                           restored, engine_gap, pairs):
    monkeypatch.setattr(FileWatcher, "grace_period", 0.2)
    first, second = tmp_path / "a.py", tmp_path / "b.py"
    first.write_text("x = 1\n")
    if restored:
        os.utime(first, (0, 0))
    watcher.on_merged_event(FileModifiedEvent(str(first)), True)
    time.sleep(saves_apart)
    second.write_text("x = 2\n")
    if restored:
        os.utime(second, (1e9, 1e9))
    engine_done_after(watcher, monkeypatch, engine_gap)
    watcher.on_merged_event(FileModifiedEvent(str(second)), True)
    assert bool(paired(calls)) is pairs


def test_a_later_pass_pairs_with_every_save_of_the_burst(watcher, calls, tmp_path, monkeypatch):
    # A merge pass hands its files over newest first: b.py, then a.py. c.py, saved within the
    # grace period of b.py but not of a.py, comes in the next pass, and joins the burst.
    monkeypatch.setattr(FileWatcher, "grace_period", 1.0)
    a, b, c = (tmp_path / f"{name}.py" for name in "abc")
    for i, path in enumerate((a, b, c)):
        time.sleep(0.6 if i else 0)
        path.write_text("x = 1\n")
    watcher.on_merged_event(FileModifiedEvent(str(b)), True)
    watcher.on_merged_event(FileModifiedEvent(str(a)), True)
    engine_done_after(watcher, monkeypatch, 100.0)
    watcher.on_merged_event(FileModifiedEvent(str(c)), True)
    assert paired(calls) == [[b, a], [a, c]]


def test_a_deletion_pairs_with_a_burst_of_saves_and_keeps_its_save_times(watcher, calls,
                                                                         tmp_path):
    # A checkout that rewrites two files and deletes a third: the deletion has no save time and
    # pairs by when the engine reaches it; the burst's save times stay for the next file.
    a, b, c = (tmp_path / f"{name}.py" for name in "abc")
    for path in (a, b, c):
        path.write_text("x = 1\n")
    watcher.on_merged_event(FileModifiedEvent(str(a)), True)
    watcher.on_merged_event(FileModifiedEvent(str(b)), True)
    saves = watcher.burst_saves
    c.unlink()
    watcher.on_merged_event(FileDeletedEvent(str(c)), True)
    assert paired(calls) == [[a, b], [b, c]]
    assert watcher.burst_saves == saves


def test_a_failing_callback_raises_a_reported_internal_error(watcher, log_records, monkeypatch):
    reported = []
    monkeypatch.setattr(crash_reports, "report_exception", reported.append)
    watcher.on_merged_event(FileModifiedEvent("a.py"), True)
    remembered = watcher.last_event
    failure = ValueError("engine failure")

    def fail(path):
        raise failure

    watcher.callbacks.on_file_modified = fail
    with pytest.raises(Exception) as caught:
        watcher.on_merged_event(FileModifiedEvent("b.py"), True)
    assert type(caught.value) is errors.InternalError and caught.value.exception is failure
    assert watcher.last_event is remembered
    records = [r for r in log_records if r.msg == "Tolcore Error"]
    assert len(records) == 1 and records[0].levelname == "ERROR" and reported == [failure]
    assert "ValueError" in records[0].data["traceback"]

    class Stop(BaseException):
        pass

    def stop(path):
        raise Stop()

    watcher.callbacks.on_file_modified = stop
    with pytest.raises(Stop):                   # outside the Exception family: unchanged
        watcher.on_merged_event(FileModifiedEvent("c.py"), True)


def test_timed_events_and_log_fields():
    before = time.time()
    timed = TimedEvent(FileModifiedEvent("a.py"))
    assert before <= timed.timestamp <= time.time()
    with pytest.raises(TypeError):
        TimedEvent(FileModifiedEvent("a.py"), 1.0)
    assert event_log_extra(FileDeletedEvent("a.py")) == {
        "event_type": "deleted", "src_path": anonymizer.anonymize_path("a.py")}


@pytest.fixture
def merger(tmp_path, monkeypatch):
    monkeypatch.setattr(EventMerger, "merge_period", 0.0)
    reported, ends = [], []
    merger = EventMerger(callbacks=EventMerger.Callbacks(
        on_event=lambda e, r: reported.append((type(e).__name__, e.src_path, r)),
        on_pass_end=lambda: ends.append(len(reported))), source_index=SourceIndex())
    merger.reported, merger.pass_ends = reported, ends
    return merger


def test_merge_pass(merger, tmp_path, log_records, monkeypatch):
    with pytest.raises(AssertionError):
        merger.join()
    merger.run()                                  # nothing pending: the pass ends at once
    assert merger.thread is None
    # The merge thread's pause lasts until the test ends it: both events fall into it however
    # slowly the test runs.
    pause = threading.Event()
    monkeypatch.setattr(time, "sleep", lambda seconds: pause.wait(TIMEOUT))
    page = tmp_path / "page.html"
    page.write_text("<p>\n")
    for event in [FileModifiedEvent(str(page)), FileModifiedEvent(str(page))]:
        merger.add(event)
    assert log_records[-1].msg == 'Enqueuing "FileModifiedEvent" event'
    thread = merger.thread
    pause.set()
    thread.join(TIMEOUT)
    assert merger.reported == [("FileModifiedEvent", str(page), False)]
    assert merger.pass_ends == [1]                # after the pass had reported
    assert merger.pending == [] and merger.thread is None
    # The merger remembers digests, not texts.
    assert "<p>" not in repr(dict(merger.last_contents))
    pause.clear()
    merger.add(FileModifiedEvent(str(page)))      # the next burst starts a new pass
    thread = merger.thread
    pause.set()
    thread.join(TIMEOUT)
    assert len(merger.reported) == 1 and merger.pass_ends == [1, 1]


ENDING_DURING_A_MERGE = """
import time
from watchdog.events import FileModifiedEvent
from tolvane.tolcore.source_index import SourceIndex
from tolvane.tolcore.watcher import EventMerger

EventMerger.merge_period = {period}
def on_event(event, relevant):
    time.sleep({in_pass})
    print("reported", flush=True)
merger = EventMerger(callbacks=EventMerger.Callbacks(on_event=on_event),
                     source_index=SourceIndex())
merger.add(FileModifiedEvent({path!r}))
time.sleep(0.2)
"""


@pytest.mark.parametrize("period, in_pass, output", [
    (30.0, 0.0, ""),              # in the pause: it ends there, without a pass
    (0.0, 0.6, "reported\n"),    # in the pass: the pass is waited for
])
def test_a_process_ending_during_a_merge_ends_cleanly(python, tmp_path, period, in_pass,
                                                      output):
    # The merge thread is a daemon; the interpreter's finalisation must not find it running.
    page = tmp_path / "page.html"
    page.write_text("<p>\n")
    code = ENDING_DURING_A_MERGE.format(period=period, in_pass=in_pass, path=str(page))
    started = time.monotonic()
    for _ in range(3):
        done = python(code, timeout=TIMEOUT)
        assert (done.returncode, done.stdout, done.stderr) == (0, output, "")
    assert time.monotonic() - started < 3 * (in_pass + 3)


def test_the_pause_looks_up_the_files_that_wait_before_the_pass(tmp_path, log_records,
                                                                 monkeypatch):
    # The look-up builds a module's model ahead of its pass; one that fails is reported then, and
    # its file is left out of the pass, as the pass would have left it.
    monkeypatch.setattr(EventMerger, "merge_period", 0.05)
    monkeypatch.setattr(crash_reports, "report_exception", lambda error: None)
    looked, reported, slept = [], [], []

    class Index:
        def get(self, path):
            looked.append((path, len(slept)))
            if path.endswith("bad.py"):
                raise ValueError("no model")
            return None

    merger = EventMerger(callbacks=EventMerger.Callbacks(
        on_event=lambda e, r: reported.append(e.src_path)), source_index=Index())
    # The pause's first sleep lasts until both files wait; it sleeps in steps after that.
    pause = threading.Event()
    monkeypatch.setattr(time, "sleep", lambda seconds: slept.append(pause.wait(TIMEOUT)))
    notes, bad = tmp_path / "notes.txt", tmp_path / "bad.py"
    for path in (notes, bad):
        path.write_text("x = 1\n")
        merger.add(FileModifiedEvent(str(path)))
    thread = merger.thread
    pause.set()
    thread.join(TIMEOUT)
    # The pass follows the pause's last sleep: the failed file was looked up before it only.
    assert (str(notes), 0) in looked, looked
    assert [steps for path, steps in looked if path == str(bad)] != []
    assert all(steps < len(slept) for path, steps in looked if path == str(bad)), looked
    assert reported == [str(notes)]
    assert [r.msg for r in log_records].count("Tolcore Error") == 1


def test_classifiers(merger, tmp_path):
    module = tmp_path / "m.py"
    module.write_text("x = 1\n")
    merger.source_index.add(module, "m").preprocess()
    assert merger.handle_deleted([FileDeletedEvent(str(module))]) is False   # still there
    assert merger.handle_modified([FileModifiedEvent(str(module))]) is False  # same content
    module.write_text("x = 2\n")
    assert merger.handle_modified([FileModifiedEvent(str(module))]) is True
    assert merger.handle_created([FileCreatedEvent(str(module))]) is True
    new = tmp_path / "new.py"
    new.write_text("")
    assert merger.handle_created([FileCreatedEvent(str(new))]) is True
    gone = tmp_path / "gone.txt"
    assert merger.handle_created([FileCreatedEvent(str(gone))]) is False
    assert merger.handle_deleted([FileDeletedEvent(str(gone))]) is True
    assert merger.reported == [
        ("FileModifiedEvent", str(module), True),
        ("FileModifiedEvent", str(module), True),   # a created module whose content changed
        ("FileCreatedEvent", str(new), True),
        ("FileDeletedEvent", str(gone), False),
    ]


def test_an_unreadable_file_leaves_the_merger_working(merger, tmp_path):
    folder = tmp_path / "dir.txt"
    folder.mkdir()
    binary = tmp_path / "data.bin"
    binary.write_bytes(b"\xff\xfe\x00")
    merger.add(FileModifiedEvent(str(folder)))
    merger.add(FileModifiedEvent(str(binary)))
    merger.join()
    assert merger.reported == [("FileModifiedEvent", str(binary), False)]
    assert merger.thread is None and not merger.lock.locked()
