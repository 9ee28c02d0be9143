// Runs script in the page of a running Tavrino through WebKit's remote inspector
// (WEBKIT_INSPECTOR_HTTP_SERVER), as a user's page would run it: no test hook in the program.
//
//   node --experimental-websocket inspector_eval.mjs PORT SETUP POLL TIMEOUT_MS [PAGE_URL]
//
// PAGE_URL picks the page by its address (the main page when absent): the inspector's target
// list names each page's socket.
// Evaluates SETUP once, then POLL every 100 ms until it yields a non-empty string, which is
// printed on standard output. Exits 1 with a reason on standard error when the time runs out.
const [port, setup, poll, timeoutText, pageUrl] = process.argv.slice(2);
const deadline = Date.now() + Number(timeoutText);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function fail(reason) {
  process.stderr.write(reason + "\n");
  process.exit(1);
}

// The socket path of the page at `url`, from the inspector's list of targets.
async function socketOf(url) {
  for (;;) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      for (const row of list.split("<tr>")) {
        const at = row.indexOf(`targeturl">${url}<`);
        const socket = row.match(/\/socket\/\d+\/\d+\/WebPage/);
        if (at >= 0 && socket) return socket[0];
      }
    } catch { /* not up yet */ }
    if (Date.now() > deadline) fail("no inspector target for " + url);
    await sleep(200);
  }
}

async function open() {
  const path = pageUrl ? await socketOf(pageUrl) : "/socket/1/1/WebPage";
  for (;;) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`);
    const ok = await new Promise((resolve) => {
      ws.onopen = () => resolve(true);
      ws.onerror = () => resolve(false);
    });
    if (ok) return ws;
    if (Date.now() > deadline) fail("inspector not reachable");
    await sleep(200);
  }
}

const ws = await open();
let target = null;
let nextId = 1;
const waiting = new Map();
ws.onmessage = (event) => {
  const msg = JSON.parse(event.data);
  if (msg.method === "Target.targetCreated" && !target) target = msg.params.targetInfo.targetId;
  if (msg.method === "Target.dispatchMessageFromTarget") {
    const inner = JSON.parse(msg.params.message);
    const done = waiting.get(inner.id);
    if (done) {
      waiting.delete(inner.id);
      done(inner);
    }
  }
};
ws.onclose = () => fail("inspector closed the connection");

async function evaluate(expression) {
  const id = nextId++;
  const answer = new Promise((resolve) => waiting.set(id, resolve));
  const inner = { id, method: "Runtime.evaluate", params: { expression, returnByValue: true } };
  ws.send(JSON.stringify({ id, method: "Target.sendMessageToTarget",
                           params: { targetId: target, message: JSON.stringify(inner) } }));
  const reply = await Promise.race([answer, sleep(Math.max(0, deadline - Date.now())).then(() => null)]);
  if (!reply) fail("no answer to: " + expression);
  if (reply.error || reply.result?.wasThrown) fail("evaluation failed: " + JSON.stringify(reply));
  return reply.result?.result?.value;
}

while (!target) {
  if (Date.now() > deadline) fail("no page target");
  await sleep(50);
}
await evaluate(setup);
for (;;) {
  const value = await evaluate(poll);
  if (typeof value === "string" && value.length > 0) {
    process.stdout.write(value);
    process.exit(0);
  }
  if (Date.now() > deadline) fail("condition never held: " + poll);
  await sleep(100);
}
