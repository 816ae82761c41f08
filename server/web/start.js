import { refresh } from "./camera.js";
import { startLiveView } from "./live_view.js";
import { loadRecordingDefaults, pollRecording } from "./recording.js";
import { pollTelemetry, updateTelemetryAges } from "./telemetry.js";
import { files, listFolder, refreshFiles } from "./files.js";

// Starts every panel once all the page's scripts are loaded.

refresh();
setInterval(refresh, 2000);
startLiveView();
loadRecordingDefaults();
pollRecording();
pollTelemetry();
setInterval(updateTelemetryAges, 1000);
listFolder(null);
setInterval(() => { if (!document.hidden && files.confirmAction === null) refreshFiles(); }, 15000);
