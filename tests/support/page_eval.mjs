// Evaluates one expression in the main page of a running Tavrino through WebKit's remote
// inspector (WEBKIT_INSPECTOR_HTTP_SERVER), as a user's page action would run it, and prints
// the result as JSON. Usage: node --experimental-websocket page_eval.mjs PORT EXPRESSION
const [port, expression] = process.argv.slice(2);
const ws = new WebSocket(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
let nextId = 1;
const send = (msg) => ws.send(JSON.stringify({ id: nextId++, ...msg }));
const timer = setTimeout(() => { console.error('page_eval: timed out'); process.exit(2); }, 15000);

ws.onmessage = (event) => {
  const msg = JSON.parse(event.data);
  if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') {
    const targetId = msg.params.targetInfo.targetId;
    send({
      method: 'Target.sendMessageToTarget',
      params: {
        targetId,
        message: JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }),
      },
    });
  } else if (msg.method === 'Target.dispatchMessageFromTarget') {
    const inner = JSON.parse(msg.params.message);
    if (inner.id !== 1) return;
    clearTimeout(timer);
    if (inner.error || inner.result?.wasThrown) {
      console.error('page_eval: ' + JSON.stringify(inner));
      process.exit(1);
    }
    console.log(JSON.stringify(inner.result?.result?.value ?? null));
    ws.close();
    process.exit(0);
  }
};
ws.onerror = (e) => { console.error('page_eval: ' + (e.message || 'connection failed')); process.exit(2); };
