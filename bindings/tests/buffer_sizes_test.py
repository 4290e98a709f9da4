#!/usr/bin/env python3
"""Clients of different buffer sizes in one process, through bindings/python/corvane.py.

    buffer_sizes_test.py LIBRARY   (with_sandbox.sh runs it, the sandbox seeded with
                                    members whose page of 100 is over 64 KiB)

The library's output limit is one setting for the process; each client's buffers are its
own. No sequence of client calls may let the library write past a client's buffer: a
list longer than a client's buffers comes back whole from a client whose buffers hold it
and as 结果超出缓冲区 from one whose buffers do not, whatever the other clients did before.
"""
import json
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import corvane  # noqa: E402

LOGIN = '{"phone":"13800000000","psw":"corvane-demo"}'
PAGE = ("1", "100")  # pageIndex, pageSize: a page over 64 KiB with the extra members
BIG = 1 << 20
TOO_LONG = "结果超出缓冲区"
KINDS = ("ok", "refused", "unknown", "invalid")
failures = []


def expect(what, fits):
    print(f"{'ok  ' if fits else 'FAIL'} {what}")
    if not fits:
        failures.append(what)


def whole_page(got):
    """True when got is (True, the page of 100 members, longer than 64 KiB)."""
    ok, text = got
    if not ok or text is None or len(text.encode("utf-8")) <= corvane.BUFFER_SIZE:
        return False
    return len(json.loads(text)["items"]) == int(PAGE[1])


def too_long(got):
    return got == (False, TOO_LONG)


def main():
    path = sys.argv[1]
    small = corvane.load(path)  # 64 KiB
    ok, access, refresh, key, expires, _ = small.GetTokenEx(loginData=LOGIN)
    expect("GetTokenEx", ok and small.SetTokenEx(access, refresh, key, expires) == (True,))

    # A larger client made after the small one: the library's limit follows whichever
    # client calls, so the small client's buffers are never written past.
    big = corvane.load(path, buffer_size=BIG)
    expect("the small client's list does not fit its buffers", too_long(small.GetMemberList(*PAGE)))
    expect("the big client's list is whole", whole_page(big.GetMemberList(*PAGE)))
    tiny = corvane.load(path, buffer_size=16)
    expect("the small client again after the others", too_long(small.GetMemberList(*PAGE)))

    # The thread's last call, the small client's, read through a client of 16-byte buffers:
    # they follow the limit that call ran under, which the tiny client's own size is not.
    got = tiny.GetLastOutcome()
    ok, kind, code, detail = got
    expect(f"GetLastOutcome through a tiny client: the output limit, whole {got}",
           ok and (kind, code) == ("invalid", "output-limit") and detail and len(detail) > 16)
    expect("the tiny client's own list", tiny.GetMemberList(*PAGE) == (False, None))

    # A client's own SetOutputLimit resizes that client's buffers, not another's.
    expect("small SetOutputLimit(1 MiB)", small.SetOutputLimit(BIG) == (True,))
    expect("the small client's list is now whole", whole_page(small.GetMemberList(*PAGE)))
    expect("big SetOutputLimit(64)", big.SetOutputLimit(64) == (True,))
    expect("the big client's list no longer fits", too_long(big.GetMemberList(*PAGE)))
    expect("the small client's list is still whole", whole_page(small.GetMemberList(*PAGE)))
    expect("small SetOutputLimit back", small.SetOutputLimit(corvane.BUFFER_SIZE) == (True,))
    expect("big SetOutputLimit back", big.SetOutputLimit(BIG) == (True,))

    # Clients made on other threads, calling at once with different sizes.
    results = {}

    def run(index):
        client = corvane.load(path, buffer_size=BIG if index % 2 else corvane.BUFFER_SIZE)
        fits = whole_page if index % 2 else too_long
        results[index] = all(fits(client.GetMemberList(*PAGE)) for _ in range(6))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    expect("six threads, two sizes, each list as its own client's size allows",
           results == {i: True for i in range(6)})
    expect("the first clients after the threads",
           too_long(small.GetMemberList(*PAGE)) and whole_page(big.GetMemberList(*PAGE)))

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
