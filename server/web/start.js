"use strict";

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
