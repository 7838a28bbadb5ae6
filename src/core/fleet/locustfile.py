"""Runs a Pelworth fleet on Locust: each device one user with its own MQTT connection.

Written by `pelworth --export-locust FLEET DIR` beside DIR/fleet.json, which it reads; the script
itself is the same for every fleet. Start a master and workers (on as many machines as you like):

    locust -f locustfile.py --headless --master --expect-workers W \
        --host mqtt://BROKER:1883 --users COUNT --spawn-rate COUNT --run-time 60s
    locust -f locustfile.py --worker --master-host MASTER

--users is the fleet's device count (fleet.json "count"). The master hands every device to
exactly one worker. Each publish shows in Locust's statistics as request type MQTT, named after
the topic pattern, with its time to the broker's acknowledgement (to the write at QoS 0).
PELWORTH_FLEET names another fleet.json; MQTT_USERNAME and MQTT_PASSWORD log in.
"""
import json
import os
import random
import re
import time
from datetime import datetime, timezone

import gevent
from gevent.event import AsyncResult
import locust
import locust.runners
from locust import User, events, task
from locust.exception import StopUser
from locust.runners import MasterRunner, WorkerRunner
import paho.mqtt.client as mqtt

# Debian's python3-locust 2.12.1 reports an empty version, and a master then takes every worker
# for one older than 2.0 and refuses it. Master and workers run this same file, so both get the
# same version here and know each other again.
if not locust.runners.__version__:
    locust.runners.__version__ = locust.__version__ = "2.12.1"

FLEET = json.load(open(os.environ.get("PELWORTH_FLEET",
                                      os.path.join(os.path.dirname(__file__), "fleet.json"))))

TEMPLATE = re.compile(r"\{\{(seq|now|epoch_ms|random:(-?\d+):(-?\d+))\}\}")


def for_device(text, n):
    identity = identity_of(n)
    return text.replace("{id}", identity).replace("{n}", str(n))


def identity_of(n):
    def number(match):
        return str(n).zfill(int(match.group(1) or 0))
    return re.sub(r"\{n(?::(\d+))?\}", number, FLEET["id"])


def fill(text, seq):
    def value(match):
        word = match.group(1)
        if word == "seq":
            return str(seq)
        if word == "now":
            return datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
        if word == "epoch_ms":
            return str(int(time.time() * 1000))
        return str(random.randint(int(match.group(2)), int(match.group(3))))
    return TEMPLATE.sub(value, text)


# The master hands out devices 1..count, each to the first user that asks.
next_device = {"n": 0}
waiting = {}


@events.init.add_listener
def on_init(environment, **_):
    runner = environment.runner
    if isinstance(runner, MasterRunner):
        def claim(environment, msg, **_):
            next_device["n"] += 1
            runner.send_message("device", {"user": msg.data, "n": next_device["n"]},
                                client_id=msg.node_id)
        runner.register_message("claim_device", claim)
    elif isinstance(runner, WorkerRunner):
        def device(environment, msg, **_):
            waiting.pop(msg.data["user"]).set(msg.data["n"])
        runner.register_message("device", device)


@events.test_start.add_listener
def on_test_start(environment, **_):
    next_device["n"] = 0


class Device(User):
    def on_start(self):
        runner = self.environment.runner
        if isinstance(runner, WorkerRunner):
            key = f"{runner.client_id}/{id(self)}"
            waiting[key] = AsyncResult()
            answer = waiting[key]
            runner.send_message("claim_device", key)
            self.n = answer.get()
        else:
            next_device["n"] += 1
            self.n = next_device["n"]
        if self.n > FLEET["count"]:
            raise StopUser()
        self.identity = identity_of(self.n)
        self.topic = for_device(FLEET["topic"], self.n)
        self.payload = for_device(FLEET["payload"], self.n)
        self.seq = 0
        self.every = FLEET["every_ms"] / 1000.0
        host = self.host or "mqtt://127.0.0.1:1883"
        address = host.split("://", 1)[-1]
        name, _, port = address.rpartition(":")
        protocol = mqtt.MQTTv5 if FLEET.get("mqtt_version") == "5" else mqtt.MQTTv311
        self.client = mqtt.Client(client_id=self.identity, protocol=protocol)
        if os.environ.get("MQTT_USERNAME"):
            self.client.username_pw_set(os.environ["MQTT_USERNAME"], os.environ.get("MQTT_PASSWORD"))
        if host.startswith("mqtts://"):
            self.client.tls_set()
        self.client.connect(name, int(port or 1883))
        self.client.loop_start()
        print(f"device {self.identity} on worker {getattr(runner, 'worker_index', 0)}", flush=True)
        # Devices start spread evenly over the first interval.
        self.started = time.monotonic() + self.every * (self.n - 1) / FLEET["count"]
        gevent.sleep(max(0.0, self.started - time.monotonic()))

    def on_stop(self):
        client = getattr(self, "client", None)
        if client is not None:
            client.loop_stop()
            client.disconnect()

    @task
    def publish(self):
        elapsed = time.monotonic() - self.started
        if "duration_ms" in FLEET and elapsed >= FLEET["duration_ms"] / 1000.0:
            raise StopUser()
        if "messages" in FLEET and self.seq >= FLEET["messages"]:
            raise StopUser()
        self.seq += 1
        payload = fill(self.payload, self.seq)
        sent = time.perf_counter()
        exception = None
        try:
            info = self.client.publish(self.topic, payload, qos=FLEET["qos"], retain=FLEET["retain"])
            info.wait_for_publish(timeout=10)
            if not info.is_published():
                exception = Exception("not acknowledged within 10 s")
        except Exception as error:  # a lost connection: counted as a failure, the device goes on
            exception = error
        self.environment.events.request.fire(
            request_type="MQTT", name=FLEET["topic"], response_time=(time.perf_counter() - sent) * 1000,
            response_length=len(payload), exception=exception, context={"device": self.identity})
        due = self.started + self.seq * self.every
        gevent.sleep(max(0.0, due - time.monotonic()))
