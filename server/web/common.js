// Helpers shared by every panel of the page.

export const $ = (id) => document.getElementById(id);

// "12.3 s", "4 min 05 s" or "1 h 02 min 05 s"; "–" when not a number.
export function formatSeconds(seconds) {
  if (!Number.isFinite(seconds)) return "–";
  if (seconds < 60) return seconds.toFixed(1) + " s";
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  return (h ? h + " h " + String(m).padStart(2, "0") + " min " : m + " min ") + String(s).padStart(2, "0") + " s";
}

// POSTs a recording request; gives the answer's JSON (an error answer for failures).
export async function postRecording(path, request) {
  try {
    const reply = await fetch(path, { method: "POST", cache: "no-store",
                                      body: request === undefined ? "" : JSON.stringify(request) });
    const text = await reply.text();
    let body;
    try { body = JSON.parse(text); } catch (e) { body = null; }
    if (!body || typeof body !== "object") return { status: "error", message: "HTTP " + reply.status };
    if (!reply.ok && body.status !== "error") return { status: "error", message: body.error || body.message || "HTTP " + reply.status };
    return body;
  } catch (e) {
    return { status: "error", message: e.message };
  }
}
