#!/usr/bin/env python3
"""End to end: `corvane-till pay` against the sandbox on 127.0.0.1:8810, as a table.

    pay_table.py [--soak SALES] [--seed SEED] [--sandbox-emulator PROGRAM] SANDBOX TILL
                 [EMULATOR...]

The till's pay runs the library's ResolvePendingPays and TakeMicroPay, its pending
ResolvePendingPays. The table crosses each fault kind on RequestMicroPay, the first
QueryPayStatus and the first RevokePayOrder with each seeded payment code, and adds a till
killed between its request and the reply, an order a crash left in the journal, a service
unreachable to the end, a busy service (status 9999) or an expired login after the payment,
a partly refunded sale, two tills on one journal, a tradeNo paid once and taken again (on
the same journal, on another one, the same sale repeated, the same amount with another
payment code, the service's refusal of the tradeNo with its reply lost) and a paid order
whose revoke the service accepts and ignores. Every row's final line and exit status must
agree with the sandbox's ledger (GET /_sandbox/state): paid (exit 0) with exactly one
"Success" payment for the tradeNo, or not paid (exit 3) with none or one revoked (a reused
tradeNo: the first sale's payment as it was); only an unreachable or failing service, a
journal another till holds or a tradeNo the journal holds for another sale may leave
`unresolved`.

--soak SALES runs that many sales instead, with faults drawn from a seeded mix and random
amounts, and holds the fen the till reported paid against the ledger's "Success" payments.

One sandbox serves the whole run; faults are set per row through its control endpoint. The
library's waits jump its clock (CORVANE_FLOW_CLOCK=jump), so only delay faults take real
time, and no assertion depends on which of two racing exchanges wins.
"""

import argparse
import collections
import http.client
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PORT = 8810
PAYS_AT_ONCE = "130000000000000001"
PAYS_AFTER_QUERY = "130000000000000002"
NEVER_CONFIRMS = "130000000000000003"
REFUSED = "130000000000000009"
# Each code's course: whether its payment goes through once the request is carried out,
# what the ledger holds after a sale without faults, and the operations such a sale reaches
# (a fault on another one is never taken).
Code = collections.namedtuple("Code", "name number pays ledger reaches")
CODES = [
    Code("paysatonce", PAYS_AT_ONCE, True, "Success", {"RequestMicroPay"}),
    Code("paysafterquery", PAYS_AFTER_QUERY, True, "Success",
         {"RequestMicroPay", "QueryPayStatus"}),
    Code("neverconfirms", NEVER_CONFIRMS, False, "Revoked",
         {"RequestMicroPay", "QueryPayStatus", "RevokePayOrder"}),
    Code("refused", REFUSED, False, "none", {"RequestMicroPay"}),
]
POINTS = ["RequestMicroPay", "QueryPayStatus", "RevokePayOrder"]
# Each fault kind, and whether the sandbox still carries the operation out under it.
KINDS = [
    ("drop-reply", True),
    ("reset", False),
    ("delay:1", True),
    ("http:503", False),
    ("garbage", True),
    # Carried out, then refused with a status no build gives a meaning: no evidence.
    ("status:9999", True),
]
# Short polls for the code that never confirms: its deadline comes after three queries.
SHORT_WAITS = ["--poll-seconds", "1", "--deadline-seconds", "3"]
EXIT_STATUS = {"paid": 0, "not paid": 3, "unresolved": 4}


def waits_for(code):
    return SHORT_WAITS if code == NEVER_CONFIRMS else []


class Disagreement(Exception):
    pass


def sandbox_call(method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    try:
        headers = {"X-Sandbox-Control": "1"} if method != "GET" else {}
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        text = reply.read().decode("utf-8")
        if reply.status != 200:
            raise Disagreement(f"{method} {path}: {reply.status} {text}")
        return json.loads(text)
    finally:
        connection.close()


def listening():
    try:
        socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
        return True
    except OSError:
        return False


def wait_for(what, condition, seconds=60):
    """Polls an observable until it holds; the bound only keeps a broken run from hanging."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise Disagreement(f"gave up waiting for {what} after {seconds} s")
        time.sleep(0.02)


def fen_of(yuan):
    """'12.34' -> 1234, in integers."""
    whole, _, part = yuan.partition(".")
    return int(whole) * 100 + int((part + "00")[:2])


def yuan_of(fen):
    return f"{fen // 100}.{fen % 100:02d}"


class Sandbox:
    def __init__(self, program, work, emulator=()):
        self.command = [*emulator, program]
        self.log_path = os.path.join(work, "sandbox.log")
        self.process = None

    def start(self, *options):
        # A second sandbox may bind the same port beside a stale one and share its requests.
        if listening():
            sys.exit(f"pay_table: something already listens on 127.0.0.1:{PORT}; stop it first")
        with open(self.log_path + ".out", "ab") as out:
            self.process = subprocess.Popen(
                [*self.command, "--port", str(PORT), "--log", self.log_path, *options],
                stdout=out, stderr=subprocess.STDOUT)
        end = time.monotonic() + 10
        while not listening():
            if self.process.poll() is not None or time.monotonic() > end:
                sys.exit(f"pay_table: the sandbox did not listen on {PORT}")
            time.sleep(0.05)

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait()
            self.process = None

    def payments(self, trade_no):
        return [p for p in sandbox_call("GET", "/_sandbox/state")["payments"]
                if p["tradeNo"] == trade_no]

    def set_faults(self, rules):
        sandbox_call("DELETE", "/_sandbox/faults")
        for rule in rules:
            sandbox_call("POST", "/_sandbox/faults", json.dumps({"fault": rule}))

    def faults_left(self):
        return [f["rule"] for f in sandbox_call("GET", "/_sandbox/faults")["faults"]]

    def requests(self, operation, trade_no):
        """How many requests of `operation` for `trade_no` the log holds: the sandbox logs a
        request once it has carried it out and before it answers."""
        try:
            with open(self.log_path, encoding="utf-8") as log:
                lines = [json.loads(line) for line in log if line.endswith("\n")]
        except FileNotFoundError:
            return 0
        return sum(entry.get("operation") == operation and
                   entry.get("message", {}).get("tradeNo") == trade_no for entry in lines)

    def answered(self, operation, trade_no):
        return self.requests(operation, trade_no) > 0


class Till:
    def __init__(self, program, emulator, work):
        self.command = [*emulator, program]
        self.work = work
        self.environment = dict(os.environ, CORVANE_FLOW_CLOCK="jump")

    def start(self, *words):
        # Relative paths from the work folder: a Windows till under Wine reads them as they are.
        # Its output goes to a file, not a pipe: the emulator's helper processes would hold a
        # pipe open for seconds after the till has ended.
        out = tempfile.TemporaryFile(dir=self.work)
        process = subprocess.Popen([*self.command, *words], cwd=self.work, env=self.environment,
                                   stdout=out, stderr=subprocess.STDOUT)
        process.out = out
        return process

    @staticmethod
    def finish(process):
        process.wait()
        process.out.seek(0)
        text = process.out.read().decode("utf-8", "replace").replace("\r", "")
        process.out.close()
        return text

    def run(self, *words):
        process = self.start(*words)
        return self.finish(process), process.returncode

    def pay(self, journal, trade_no, code, amount="0.01", *options):
        out, status = self.run("pay", "--trade-no", trade_no, "--code", code, "--amount", amount,
                               "--journal", journal, *options)
        lines = out.rstrip("\n").split("\n")
        return lines, status

    def pending(self, journal):
        """What pending resolved: [(tradeNo, verdict)], from its last lines ("NO VERDICT"
        per order, then "N orders, M unresolved"); None when it did not end so."""
        out, _ = self.run("pending", "--journal", journal)
        lines = out.rstrip("\n").split("\n")
        count = re.fullmatch(r"(\d+) orders, \d+ unresolved", lines[-1])
        if not count:
            return None
        n = int(count.group(1))
        return [tuple(line.split(" ", 1)) for line in lines[len(lines) - 1 - n:-1]]

    def kill_when(self, condition, trade_no, *words):
        """Starts the till, waits until `condition` holds and kills it outright: the till
        itself and, under an emulator, every process of ours whose command line names the
        (unique) tradeNo, the Windows program among them."""
        process = self.start(*words)
        try:
            wait_for("the request to reach the sandbox", condition)
        finally:
            for pid in [process.pid] + processes_naming(trade_no):
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
            self.finish(process)
        wait_for("the till's processes to end", lambda: not processes_naming(trade_no))


def processes_naming(text):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if text.encode() in cmdline.read():
                    found.append(int(entry))
        except OSError:
            pass
    return [pid for pid in found if pid != os.getpid()]


def journal_unfinished(path):
    """The journal's open orders, read from its lines as the library writes them
    (src/payflow/journal.cc)."""
    open_orders = []
    try:
        with open(path, encoding="utf-8") as journal:
            text = journal.read()
    except FileNotFoundError:
        return []
    for line in text.split("\n")[:-1]:
        fields = line.split("\t")
        # Four fields in a journal of version 1, six (with the fen and the code's hash)
        # after a version 2 header.
        if fields[0] == "open" and len(fields) in (4, 6):
            open_orders.append(fields[1])
        elif fields[0] == "final" and len(fields) == 3:
            open_orders = [o for o in open_orders if o != fields[1]]
    return open_orders


def check_agreement(sandbox, trade_no, verdict):
    """The ledger against the till's verdict for one order; returns the ledger's word. An
    unresolved order is still the till's to finish: only read. With the sandbox down (its
    ledger is gone with it) there is nothing to hold the verdict against."""
    if not listening():
        return "(no sandbox)"
    payments = sandbox.payments(trade_no)
    statuses = [p["payStatus"] for p in payments]
    ledger = ",".join(statuses) or "none"
    if verdict == "unresolved":
        return ledger
    if "USERPAYING" in statuses:
        raise Disagreement(f"{trade_no}: left USERPAYING in the ledger (till: {verdict})")
    if verdict == "paid" and statuses != ["Success"]:
        raise Disagreement(f"{trade_no}: the till says paid, the ledger {ledger}")
    if verdict == "not paid" and "Success" in statuses:
        raise Disagreement(f"{trade_no}: the till says not paid, the ledger {ledger}")
    return ledger


def resolved_verdicts(lines):
    """What a run says of the orders it resolved from the journal: {tradeNo: verdict}."""
    verdicts = {}
    for line in lines:
        trade_no, _, verdict = line.partition(": ")
        if verdict in EXIT_STATUS and " " not in trade_no:
            verdicts[trade_no] = verdict
    return verdicts


class Table:
    def __init__(self, sandbox, till, work):
        self.sandbox = sandbox
        self.till = till
        self.work = work
        self.run_id = time.strftime("%H%M%S") + f"{random.randrange(10000):04d}"
        self.rows = 0
        self.failures = []

    def trade_no(self, suffix=""):
        self.rows += 1
        return f"T{self.run_id}{self.rows:03d}{suffix}"

    @staticmethod
    def journal(name):
        """A row's own journal file, named after the row."""
        return re.sub(r"[^A-Za-z0-9]+", "-", name) + ".journal"

    def sale(self, name, journal, trade_no, code, amount, options, want=None, unresolved=False,
             want_ledger=None):
        """One pay: its final line and exit status agree with each other, with `want` (and
        `want_ledger`) when given, and with the ledger; the journal closes the order unless
        it is unresolved."""
        lines, status = self.till.pay(journal, trade_no, code, amount, *options)
        last = lines[-1]
        verdict, _, blocker = last.partition(" ") if last.startswith("unresolved ") else (
            last, "", "")
        ledger = "?"
        try:
            if verdict not in EXIT_STATUS or EXIT_STATUS[verdict] != status:
                raise Disagreement(f"ended with '{last}', exit status {status}")
            if verdict == "unresolved" and not unresolved:
                raise Disagreement("ended unresolved")
            if want is not None and verdict != want:
                raise Disagreement(f"ended '{verdict}', expected '{want}'")
            # What the run resolved from the journal first must agree with the ledger too.
            for earlier, earlier_verdict in resolved_verdicts(lines).items():
                check_agreement(self.sandbox, earlier, earlier_verdict)
            still_open = journal_unfinished(os.path.join(self.work, journal))
            if verdict == "unresolved" and blocker != trade_no:
                # An earlier order still unresolved: this sale must not have been taken.
                verdict, ledger = "not taken", "none"
                if blocker not in still_open or trade_no in still_open:
                    raise Disagreement(f"not taken while {blocker} is open; open: {still_open}")
                if self.sandbox.payments(trade_no):
                    raise Disagreement("a sale not taken reached the ledger")
            else:
                ledger = check_agreement(self.sandbox, trade_no, verdict)
                if want_ledger is not None and ledger != want_ledger:
                    raise Disagreement(f"the ledger says {ledger}, expected {want_ledger}")
                if (trade_no in still_open) != (verdict == "unresolved"):
                    raise Disagreement(f"the journal holds open {still_open}")
        except Disagreement as disagreement:
            self.fail(name, f"{disagreement}\n    " + "\n    ".join(lines))
        print(f"pay_table: {name}: {last}, exit {status}, ledger {ledger}", flush=True)
        return verdict, lines

    def fail(self, name, message):
        print(f"pay_table: {name}: DISAGREES: {message}", file=sys.stderr, flush=True)
        self.failures.append(name)

    def expect_pending(self, name, journal, want):
        """pending resolves what the journal holds: want is [(tradeNo, verdict)]."""
        got = self.till.pending(journal)
        if got != want:
            self.fail(name, f"pending resolved {got}, expected {want}")

    def faults_row(self, point, kind, carried_out, code):
        name = f"{point}={kind}/{code.name}"
        self.sandbox.set_faults([f"{point}={kind}"])
        # A request the sandbox never carried out was never made: the till revokes the
        # unknown order and ends not paid. Otherwise the code decides.
        paid = code.pays and (point != "RequestMicroPay" or carried_out)
        self.sale(name, self.journal(name), self.trade_no(), code.number, "0.01",
                  waits_for(code.number), "paid" if paid else "not paid")
        # The row tried what it names: its fault was taken exactly when its point was reached.
        taken = not self.sandbox.faults_left()
        if taken != (point in code.reaches):
            self.fail(name, "the fault was " + ("taken" if taken else "never taken"))

    def startup_fault_row(self):
        # The fault given on the sandbox's command line meets the first request.
        self.sale("startup --fault RequestMicroPay=drop-reply", "startup.journal",
                  self.trade_no(), PAYS_AT_ONCE, "0.01", [], "paid")

    def crash_before_request_row(self):
        # A crash after the journal took an order and before its request went out: the next
        # pay resolves it first (unknown to the service: revoked, not paid).
        name, journal = "crash before the request", "crashed.journal"
        crashed = self.trade_no("C")
        with open(os.path.join(self.work, journal), "w", encoding="utf-8") as file:
            file.write(f"open\t{crashed}\tWXPAY\t0.01\n")
        if journal_unfinished(os.path.join(self.work, journal)) != [crashed]:
            self.fail(name, f"the journal does not hold {crashed} open")
        _, lines = self.sale(name, journal, self.trade_no(), PAYS_AT_ONCE, "0.01", [], "paid",
                             want_ledger="Success")
        if resolved_verdicts(lines).get(crashed) != "not paid":
            self.fail(name, f"{crashed} was not resolved as not paid")
        if self.sandbox.payments(crashed):
            self.fail(name, f"{crashed} reached the ledger")
        self.expect_pending(name, journal, [])

    def kill_row(self, name, wait_for_request):
        """The request reaches the sandbox, which sleeps before it carries it out; the till
        dies meanwhile. The next run resolves the journal's order, after the request was
        carried out or (wait_for_request False) while it is still under way."""
        journal = self.journal(name)
        killed = self.trade_no("K")
        self.sandbox.set_faults(["RequestMicroPay=delay:3"])
        self.till.kill_when(lambda: not self.sandbox.faults_left(), killed, "pay", "--trade-no",
                            killed, "--code", PAYS_AT_ONCE, "--amount", "0.01", "--journal",
                            journal)
        if self.sandbox.answered("RequestMicroPay", killed):
            self.fail(name, "the sandbox answered before the kill: make the delay longer")
        if journal_unfinished(os.path.join(self.work, journal)) != [killed]:
            self.fail(name, f"the killed till's journal does not hold {killed} open")
        request_over = lambda: self.sandbox.answered("RequestMicroPay", killed)
        if wait_for_request:
            wait_for("the delayed request", request_over)
        lines, status = self.till.pay(journal, self.trade_no(), PAYS_AT_ONCE)
        # The ledger is read once the delayed request is over, whoever won.
        wait_for("the delayed request", request_over)
        verdict = resolved_verdicts(lines).get(killed)
        try:
            if verdict not in ("paid", "not paid"):
                raise Disagreement(f"{killed} ended {verdict}")
            ledger = check_agreement(self.sandbox, killed, verdict)
            print(f"pay_table: {name}: {killed} {verdict}, ledger {ledger}", flush=True)
        except Disagreement as disagreement:
            self.fail(name, f"{disagreement}\n    " + "\n    ".join(lines))
        if status != 0 or lines[-1] != "paid":
            self.fail(name, f"the next sale ended '{lines[-1]}', exit {status}")
        self.expect_pending(name, journal, [])

    def unreachable_row(self, name, cut, mend, paid):
        """The service unreachable to the end: unresolved, still so for pending, and resolved
        by the next run once it is back. paid None: unreachable from the start, when discovery
        fails before the request goes out: not paid at once, nothing left open."""
        journal = self.journal(name)
        lost = self.trade_no("U")
        cut()
        if paid is None:
            self.sale(name, journal, lost, PAYS_AT_ONCE, "0.01", SHORT_WAITS, "not paid")
            self.expect_pending(name, journal, [])
            mend()
            _, lines = self.sale(name + ", back", journal, self.trade_no(), PAYS_AT_ONCE, "0.01",
                                 [], "paid")
            if lost in resolved_verdicts(lines) or self.sandbox.payments(lost):
                self.fail(name, f"{lost} was sent after all")
            return
        self.sale(name, journal, lost, PAYS_AT_ONCE, "0.01", SHORT_WAITS, "unresolved",
                  unresolved=True)
        self.expect_pending(name, journal, [(lost, "unresolved")])
        mend()
        _, lines = self.sale(name + ", back", journal, self.trade_no(), PAYS_AT_ONCE, "0.01", [],
                             "paid")
        want = "paid" if paid else "not paid"
        if resolved_verdicts(lines).get(lost) != want:
            self.fail(name, f"{lost} was not resolved as {want}")
        self.expect_pending(name, journal, [])

    def expired_login_row(self):
        """The payment went through, its reply lost; while the first query waits in the
        sandbox every token expires, so the queries and revokes that follow are refused
        (1006). No evidence either way: unresolved, and the next till, logged in afresh,
        finds it paid."""
        name = "an expired login after the payment"
        journal = self.journal(name)
        trade_no = self.trade_no("E")
        self.sandbox.set_faults(["RequestMicroPay=drop-reply", "QueryPayStatus=delay:2"])
        process = self.till.start("pay", "--trade-no", trade_no, "--code", PAYS_AT_ONCE,
                                  "--amount", "0.01", "--journal", journal, *SHORT_WAITS)
        wait_for("the first query", lambda: not self.sandbox.faults_left())
        sandbox_call("POST", "/_sandbox/expire-tokens")
        lines = self.till.finish(process).rstrip("\n").split("\n")
        try:
            if lines[-1] != f"unresolved {trade_no}" or process.returncode != 4:
                raise Disagreement(f"ended '{lines[-1]}', exit {process.returncode}")
            ledger = check_agreement(self.sandbox, trade_no, "paid")
            print(f"pay_table: {name}: {lines[-1]}, exit 4, ledger {ledger}", flush=True)
        except Disagreement as disagreement:
            self.fail(name, f"{disagreement}\n    " + "\n    ".join(lines))
        self.sandbox.set_faults([])
        self.expect_pending(name, journal, [(trade_no, "paid")])

    def refund_row(self):
        """A sale partly refunded (payStatus "Refund") was charged: a journal that still holds
        it open resolves it as paid."""
        name = "a partly refunded sale"
        journal = self.journal(name)
        trade_no = self.trade_no("R")
        self.sale(name, journal, trade_no, PAYS_AT_ONCE, "0.02", [], "paid", want_ledger="Success")
        script = os.path.join(self.work, "refund.till")
        with open(script, "w", encoding="utf-8") as file:
            file.write('set login="{\\"phone\\":\\"13800000000\\",\\"psw\\":\\"corvane-demo\\"}"\n'
                       "GetTokenEx loginData=${login} => result=1\n"
                       f"RefundPayOrder channel=WXPAY tradeNo={trade_no} refundNo=R{trade_no} "
                       'refundFee=0.01 reason=退货 operatorText=001 gateParams="" '
                       "loginData=${login} => result=1\n")
        out, status = self.till.run("run", "refund.till")
        if status != 0:
            self.fail(name, f"the refund failed:\n{out}")
        # A till that died before it wrote the final line.
        reopened = self.journal(name + " reopened")
        with open(os.path.join(self.work, reopened), "w", encoding="utf-8") as file:
            file.write(f"open\t{trade_no}\tWXPAY\t0.02\n")
        self.expect_pending(name, reopened, [(trade_no, "paid")])
        ledger = [p["payStatus"] for p in self.sandbox.payments(trade_no)]
        if ledger != ["Refund"]:
            self.fail(name, f"the ledger says {ledger}, expected Refund")
        print(f"pay_table: {name}: refunded 0.01 of 0.02, resolved paid, ledger {ledger}",
              flush=True)

    def two_tills_row(self):
        """A second till on the journal a first one holds (its request held in the sandbox by
        a delay) fails at once, not paid, and touches neither the journal nor the ledger."""
        name = "two tills on one journal"
        journal = self.journal(name)
        first, second = self.trade_no("A"), self.trade_no("B")
        self.sandbox.set_faults(["RequestMicroPay=delay:5"])
        process = self.till.start("pay", "--trade-no", first, "--code", NEVER_CONFIRMS,
                                  "--amount", "0.01", "--journal", journal, *SHORT_WAITS)
        wait_for("the first till's request", lambda: not self.sandbox.faults_left())
        out, status = self.till.run("pay", "--trade-no", second, "--code", PAYS_AT_ONCE,
                                    "--amount", "0.01", "--journal", journal)
        early = not self.sandbox.answered("RequestMicroPay", first)
        first_out = self.till.finish(process).rstrip("\n").split("\n")
        lines = out.rstrip("\n").split("\n")
        try:
            if not early:
                raise Disagreement("the first till's request was over before the second ended: "
                                   "make the delay longer")
            # Only the journal says whether an earlier run sent the tradeNo: unresolved.
            if status != 4 or lines[-1] != f"unresolved {second}" or "in use" not in out:
                raise Disagreement(f"the second till ended '{lines[-1]}', exit {status}")
            if self.sandbox.payments(second) or second in open(
                    os.path.join(self.work, journal), encoding="utf-8").read():
                raise Disagreement(f"the second till's {second} reached the ledger or journal")
            if first_out[-1] != "not paid" or process.returncode != 3:
                raise Disagreement(f"the first till ended '{first_out[-1]}', "
                                   f"exit {process.returncode}")
            ledger = check_agreement(self.sandbox, first, "not paid")
            print(f"pay_table: {name}: the second till unresolved at once, the first "
                  f"{first_out[-1]}, ledger {ledger}", flush=True)
        except Disagreement as disagreement:
            self.fail(name, f"{disagreement}\n    " + "\n    ".join(lines + ["(first)"] +
                                                                    first_out))
        self.sandbox.set_faults([])

    def reuse_row(self, name, second, want, sends, faults=(), same_journal=True):
        """A tradeNo paid once (0.01 with the code that pays at once), then taken again with
        `second` (code, amount) on the same journal or another one (a second till, or a fresh
        journal), under `faults`. The second ends `want` (its final line as the till prints
        it), sends the operations `sends` says ({operation: requests}), and the ledger keeps
        exactly the first payment: never charged again, never revoked, never "paid" for
        money nobody took."""
        journal = self.journal(name)
        trade_no = self.trade_no("D")
        self.sale(name + ", first", journal, trade_no, PAYS_AT_ONCE, "0.01", [], "paid",
                  want_ledger="Success")
        before = {op: self.sandbox.requests(op, trade_no) for op in POINTS}
        self.sandbox.set_faults(list(faults))
        code, amount = second
        lines, status = self.till.pay(journal if same_journal else self.journal(name + " 2"),
                                      trade_no, code, amount, *SHORT_WAITS)
        self.sandbox.set_faults([])
        sent = {op: self.sandbox.requests(op, trade_no) - before[op] for op in POINTS}
        want_sent = {op: sends.get(op, 0) for op in POINTS}
        payments = self.sandbox.payments(trade_no)
        try:
            final_line = f"unresolved {trade_no}" if want == "unresolved" else want
            if lines[-1] != final_line or status != EXIT_STATUS[want]:
                raise Disagreement(f"the second ended '{lines[-1]}', exit {status}; "
                                   f"expected '{want}'")
            if sent != want_sent:
                raise Disagreement(f"the second sent {sent}, expected {want_sent}")
            if [(p["payStatus"], p["totalFee"]) for p in payments] != [("Success", "0.01")]:
                raise Disagreement(f"the ledger holds {payments}, expected the first payment")
            print(f"pay_table: {name}: {lines[-1]}, exit {status}, ledger Success 0.01",
                  flush=True)
        except Disagreement as disagreement:
            self.fail(name, f"{disagreement}\n    " + "\n    ".join(lines))

    def reused_trade_no_rows(self):
        # The same journal knows the tradeNo: nothing goes out for another sale under it.
        self.reuse_row("a reused tradeNo, same journal", (NEVER_CONFIRMS, "25.00"),
                       "unresolved", {})
        self.reuse_row("a reused tradeNo, same amount, another payment code",
                       (PAYS_AFTER_QUERY, "0.01"), "unresolved", {})
        # The same sale again (a host that crashed after the final line): its verdict.
        self.reuse_row("a repeat of the same sale", (PAYS_AT_ONCE, "0.01"), "paid", {})
        # Another journal (a second till, a fresh journal): the service refuses the tradeNo
        # (3004), which charged nothing; the other sale's order is left alone.
        self.reuse_row("a reused tradeNo, another journal", (NEVER_CONFIRMS, "25.00"),
                       "not paid", {"RequestMicroPay": 1}, same_journal=False)
        # That refusal's reply lost: the query finds an order of another amount, not this
        # sale's, and never revokes it.
        self.reuse_row("a reused tradeNo, its refusal lost", (NEVER_CONFIRMS, "25.00"),
                       "not paid", {"RequestMicroPay": 1, "QueryPayStatus": 1},
                       ["RequestMicroPay=drop-reply"], same_journal=False)

    def unusable_journal_row(self):
        """A journal an editor saved with spaces for its tabs: the line might be a paid order,
        so pending resolves nothing and says so (exit 1, no count of orders), and pay takes no
        sale on it; nothing goes out and the file stays as it was."""
        name = "a journal with a line that is no record"
        path = os.path.join(self.work, self.journal(name))
        held, new = self.trade_no("U"), self.trade_no()
        with open(path, "w", encoding="utf-8") as file:
            file.write(f"open {held} WXPAY 0.01\n")
        before = open(path, "rb").read()
        out, status = self.till.run("pending", "--journal", self.journal(name))
        lines, pay_status = self.till.pay(self.journal(name), new, PAYS_AT_ONCE, "0.01")
        try:
            last = out.rstrip("\n").split("\n")[-1]
            if status != 1 or "no journal record" not in out or re.fullmatch(
                    r"\d+ orders, \d+ unresolved", last):
                raise Disagreement(f"pending ended '{last}', exit {status}")
            if (lines[-1] != f"unresolved {new}" or pay_status != EXIT_STATUS["unresolved"] or
                    not any(line.startswith("the journal could not be resolved: line 1 ")
                            for line in lines)):
                raise Disagreement(f"pay ended '{lines[-1]}', exit {pay_status}")
            sent = {op: self.sandbox.requests(op, t) for op in POINTS for t in (held, new)}
            if any(sent.values()) or open(path, "rb").read() != before:
                raise Disagreement(f"sent {sent}, or the journal changed")
            print(f"pay_table: {name}: pending exit 1, pay {lines[-1]}, nothing sent",
                  flush=True)
        except Disagreement as disagreement:
            self.fail(name, f"{disagreement}\n    " + "\n    ".join(out.split("\n") + lines))

    def accepted_revoke_row(self):
        """The payment went through, its reply lost; at the deadline (which comes before any
        query) the service accepts the revoke and leaves the order paid. The query after the
        revoke finds it paid."""
        name = "an accepted revoke of a paid order"
        self.sandbox.set_faults(["RequestMicroPay=drop-reply", "RevokePayOrder=ignore"])
        trade_no = self.trade_no("V")
        self.sale(name, self.journal(name), trade_no, PAYS_AT_ONCE, "0.01",
                  ["--poll-seconds", "1", "--deadline-seconds", "1"], "paid",
                  want_ledger="Success")
        # Both were taken: the revoke went out, and was answered as taken.
        if self.sandbox.faults_left():
            self.fail(name, f"faults never taken: {self.sandbox.faults_left()}")
        self.sandbox.set_faults([])

    def run(self):
        self.sandbox.start("--fault", "RequestMicroPay=drop-reply")
        self.startup_fault_row()
        for code in CODES:
            self.sandbox.set_faults([])
            self.sale(code.name, self.journal(code.name), self.trade_no(), code.number, "0.01",
                      waits_for(code.number), "paid" if code.pays else "not paid",
                      want_ledger=code.ledger)
        for point in POINTS:
            for kind, carried_out in KINDS:
                for code in CODES:
                    self.faults_row(point, kind, carried_out, code)
        self.sandbox.set_faults([])
        self.crash_before_request_row()
        self.kill_row("killed, resumed after the request", True)
        self.kill_row("killed, resumed during the request", False)
        # The payment went through, and then nothing more reaches the service.
        self.unreachable_row(
            "unreachable after the payment",
            lambda: self.sandbox.set_faults(["RequestMicroPay=drop-reply",
                                             "QueryPayStatus=reset*all",
                                             "RevokePayOrder=reset*all"]),
            lambda: self.sandbox.set_faults([]), True)
        # The payment went through, and then every query and revoke meets a service whose
        # back end fails (status 9999, carried out all the same: the revoke reverses the
        # payment). No evidence either way: unresolved, never not paid, until it answers.
        self.unreachable_row(
            "a busy service after the payment",
            lambda: self.sandbox.set_faults(["RequestMicroPay=drop-reply",
                                             "QueryPayStatus=status:9999*all",
                                             "RevokePayOrder=status:9999*all"]),
            lambda: self.sandbox.set_faults([]), False)
        self.expired_login_row()
        self.refund_row()
        self.two_tills_row()
        self.reused_trade_no_rows()
        self.accepted_revoke_row()
        self.unusable_journal_row()
        # No sandbox at all: discovery fails, so no request goes out. Last, as the sandbox
        # started after it forgets the ledger.
        self.unreachable_row("sandbox down", self.sandbox.stop, self.sandbox.start, None)
        return self.failures


def soak(table, sales, seed):
    """Sales with faults drawn from a seeded mix and random amounts; the fen the till took
    must be the fen of the ledger's "Success" payments for those sales. A fault may repeat
    (up to three times), so some sales end unresolved and a later one resolves them."""
    draw = random.Random(seed)
    table.sandbox.start()
    # Mostly clean sales; delays rare, as each costs a real second.
    mix = [(kind, 6) for kind, _ in KINDS if not kind.startswith("delay")] + [("delay:1", 1)]
    verdicts, fen_of_sale = {}, {}
    for sale in range(sales + 1):
        rules = []
        for point in POINTS:
            if sale < sales and draw.random() < 0.25:
                kind = draw.choices([k for k, _ in mix], [w for _, w in mix])[0]
                rules.append(f"{point}={kind}*{draw.choice([1, 1, 1, 2, 3])}")
        code = draw.choice(CODES).number
        fen = draw.randrange(1, 100000)
        table.sandbox.set_faults(rules)
        trade_no = table.trade_no()
        # The last, without faults, resolves what the journal still holds.
        name = f"sale {sale} {'+'.join(rules) or 'no fault'}"
        verdict, lines = table.sale(name, "soak.journal", trade_no, code, yuan_of(fen),
                                    waits_for(code), unresolved=sale < sales)
        verdicts.update(resolved_verdicts(lines))
        verdicts[trade_no], fen_of_sale[trade_no] = verdict, fen
    table.sandbox.set_faults([])
    till_fen = sum(fen_of_sale[t] for t, v in verdicts.items() if v == "paid")
    ledger = [p for p in sandbox_call("GET", "/_sandbox/state")["payments"]
              if p["tradeNo"] in fen_of_sale]
    ledger_fen = sum(fen_of(p["totalFee"]) for p in ledger if p["payStatus"] == "Success")
    left = [t for t, v in verdicts.items() if v == "unresolved"]
    left += [p["tradeNo"] for p in ledger if p["payStatus"] == "USERPAYING"]
    print(f"pay_table: soak seed {seed}: {sales + 1} sales, "
          f"{sum(v == 'paid' for v in verdicts.values())} paid; the till took "
          f"{yuan_of(till_fen)} ({till_fen} fen), the ledger holds {yuan_of(ledger_fen)} "
          f"({ledger_fen} fen)")
    if left:
        table.fail("soak", f"seed {seed}: left unresolved or USERPAYING: {left}")
    if till_fen != ledger_fen:
        table.fail("soak", f"seed {seed}: the till took {till_fen} fen, the ledger {ledger_fen}")
    return table.failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--soak", type=int, metavar="SALES", help="run a soak of SALES sales")
    parser.add_argument("--seed", type=int, help="the soak's seed (default: drawn and printed)")
    parser.add_argument("--sandbox-emulator", metavar="PROGRAM",
                        help="runs the sandbox, a Windows one (e.g. build-win/wine-run.sh)")
    parser.add_argument("sandbox")
    parser.add_argument("till")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()
    absolute = [os.path.abspath(p) if os.sep in p else p
                for p in [args.sandbox, args.till, *args.emulator[:1]]]
    work = tempfile.mkdtemp(prefix="pay_table.")
    sandbox_emulator = [os.path.abspath(args.sandbox_emulator)] if args.sandbox_emulator else []
    sandbox = Sandbox(absolute[0], work, sandbox_emulator)
    table = Table(sandbox, Till(absolute[1], absolute[2:] + args.emulator[1:], work), work)
    try:
        if args.soak is not None:
            seed = args.seed if args.seed is not None else random.randrange(1 << 32)
            print(f"pay_table: soak seed {seed} (--seed {seed} repeats it)", flush=True)
            failures = soak(table, args.soak, seed)
        else:
            failures = table.run()
    except Disagreement as error:
        failures = [str(error)]
        print(f"pay_table: {error}", file=sys.stderr)
    finally:
        sandbox.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"pay_table: FAILED: {len(failures)} rows disagree: " + "; ".join(failures),
              file=sys.stderr)
        return 1
    print("pay_table: every row agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())
