// The live view behind a proxy that refuses WebSockets, as in a lab whose reverse proxy
// passes plain requests only: the page tries the stream a few times, then polls /image
// and stays live (not marked "Not live"), and once the proxy lets WebSockets through it
// goes back to the stream on its own, without a reload. Screenshots are kept.
//
//   node stream_refused.mjs SERVER_URL SCENARIO SCREENSHOT_DIR
//
// The proxy runs in this script on a free loopback port and forwards every request,
// headers unchanged, to the server; upgrades are refused with 403 while `refuse` holds.

import http from "node:http";
import net from "node:net";
import { check, scenarioSupport } from "./browser_support.mjs";

const [serverUrl, scenario, screenshotDir] = process.argv.slice(2);
if (!serverUrl || !scenario || !screenshotDir) {
  console.error("usage: node stream_refused.mjs SERVER_URL SCENARIO SCREENSHOT_DIR");
  process.exit(2);
}
const target = new URL(serverUrl);

let refuse = true;
let refusedUpgrades = 0;
let passedUpgrades = 0;
const proxy = http.createServer((request, reply) => {
  const forwarded = http.request({ host: target.hostname, port: target.port, method: request.method,
                                   path: request.url, headers: request.headers }, (answer) => {
    reply.writeHead(answer.statusCode, answer.headers);
    answer.pipe(reply);
  });
  forwarded.on("error", () => reply.destroy());
  request.pipe(forwarded);
});
proxy.on("upgrade", (request, socket, head) => {
  if (refuse) {
    refusedUpgrades += 1;
    socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  passedUpgrades += 1;
  const upstream = net.connect(Number(target.port), target.hostname, () => {
    const lines = [`${request.method} ${request.url} HTTP/${request.httpVersion}`];
    for (let i = 0; i < request.rawHeaders.length; i += 2) lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
    upstream.write(lines.join("\r\n") + "\r\n\r\n");
    if (head.length) upstream.write(head);
    socket.pipe(upstream).pipe(socket);
  });
  upstream.on("error", () => socket.destroy());
  socket.on("error", () => upstream.destroy());
});
await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${proxy.address().port}/`;

const { log, waitFor, waitForText, clickCamera, screenshot, run } =
  scenarioSupport({ scenario, url, screenshotDir, showSelector: true });

// The frame id shown advances: the image is live through whatever the page uses.
async function framesAdvance(page, how) {
  const first = await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t), `a frame ${how}`);
  await waitForText(page, "#frame-id", (t) => /^\d+$/.test(t) && t !== first, `a newer frame ${how}`);
  check(await page.isHidden("#live-overlay"), `the image is marked not live ${how}`);
}

await run({ viewportHeight: 900 }, async (page) => {
  // The buttons wait for the first status: connect when it shows the camera disconnected.
  await waitFor(async () => (await page.isEnabled("#btn-connect")) || (await page.isEnabled("#btn-disconnect")),
                (known) => known, "the camera's state on the buttons");
  if (await page.isEnabled("#btn-connect")) await clickCamera(page, "#btn-connect", ["Connected", "connected"]);
  await waitFor(() => page.isEnabled("#btn-start"), (e) => e, "Start acquisition to be usable");
  await clickCamera(page, "#btn-start", ["Acquisition started"]);

  await waitForText(page, "#live-mode", (t) => t === "polling /image (the WebSocket is refused)",
                    "polling after the stream was refused");
  check(refusedUpgrades >= 3, `the page polled after ${refusedUpgrades} refused stream attempts`);
  await framesAdvance(page, "while polling");
  log(`polling after ${refusedUpgrades} refused stream attempts, image live`);
  await screenshot(page, `${scenario}_01_polling_behind_the_proxy.png`, { fullPage: false });

  refuse = false;
  await waitForText(page, "#live-mode", (t) => t === "WebSocket", "the stream once the proxy lets it through");
  check(passedUpgrades >= 1, "the stream came back without an upgrade through the proxy");
  await framesAdvance(page, "on the stream again");
  log("back on the WebSocket once the proxy let it through");
  await screenshot(page, `${scenario}_02_stream_again.png`, { fullPage: false });
  await clickCamera(page, "#btn-stop", ["Acquisition stopped"]);
});
proxy.closeAllConnections();
proxy.close();
