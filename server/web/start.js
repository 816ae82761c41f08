import { refreshParams } from "./common.js";
import { lastStatus, refresh } from "./camera.js";
import "./camera_controls.js";
import "./roi.js";
import "./param_table.js";
import { setUpPanelFolding } from "./layout.js";
import { loadStatisticsPeriod, pollStatistics } from "./statistics.js";
import { startLiveView } from "./live_view.js";
import { loadRecordingDefaults, pollRecording } from "./recording.js";
import { pollTelemetry, updateTelemetryAges } from "./telemetry.js";
import { files, listFolder, refreshFiles } from "./files.js";

// Starts every panel once all the page's scripts are loaded.

setUpPanelFolding();
refresh();
setInterval(refresh, 2000);
// The parameters are read again now and then: another client, or the camera itself,
// may change them.
setInterval(() => {
  if (!document.hidden && lastStatus && lastStatus.connected) refreshParams();
}, 5000);
loadStatisticsPeriod().then(pollStatistics);
startLiveView();
loadRecordingDefaults();
pollRecording();
pollTelemetry();
setInterval(updateTelemetryAges, 1000);
listFolder(null);
setInterval(() => { if (!document.hidden && files.confirmAction === null) refreshFiles(); }, 15000);
