// A proxy in front of the backend service that writes down every request the
// page makes (method, address, Host and Origin, when it went and when its
// answer ended), so a real-shell check can see what reached the service,
// preflights included. Websockets (the realtime channel) pass through as
// they are.
import { Agent, createServer, request } from 'node:http';
import { connect } from 'node:net';

const hopByHop = new Set(['connection', 'keep-alive', 'transfer-encoding', 'upgrade', 'proxy-connection']);
const endToEnd = (headers) => Object.fromEntries(Object.entries(headers).filter(([k]) => !hopByHop.has(k)));

/** Listens on 127.0.0.1:`port`, forwards to 127.0.0.1:`target`; resolves to { log, close }. */
export async function recordingProxy(port, target) {
  const log = [];
  const agent = new Agent({ keepAlive: true });
  const server = createServer((req, res) => {
    const entry = {
      method: req.method,
      url: req.url,
      host: req.headers.host,
      origin: req.headers.origin ?? null,
      start: performance.now(),
    };
    log.push(entry);
    const upstream = request(
      { host: '127.0.0.1', port: target, method: req.method, path: req.url, headers: endToEnd(req.headers), agent },
      (answer) => {
        entry.status = answer.statusCode;
        res.writeHead(answer.statusCode, endToEnd(answer.headers));
        answer.pipe(res);
        answer.on('end', () => (entry.end = performance.now()));
      },
    );
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  const tunnels = new Set();
  server.on('upgrade', (req, socket, head) => {
    tunnels.add(socket);
    socket.on('close', () => tunnels.delete(socket));
    const upstream = connect(target, '127.0.0.1', () => {
      const lines = [`${req.method} ${req.url} HTTP/1.1`];
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    const drop = () => {
      upstream.destroy();
      socket.destroy();
    };
    upstream.on('error', drop);
    socket.on('error', drop);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    log,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        for (const socket of tunnels) socket.destroy();
        agent.destroy();
        server.close(resolve);
      }),
  };
}
