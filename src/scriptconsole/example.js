// ============================================================
// Example: Korvu JavaScript API Showcase
// ============================================================

var ECU = "D50M57A0";

// ============================================================
// Part 1: ScriptingService (structured JSON API)
// Best for AI/external tools — consistent {ok, result} envelope
// ============================================================

var jobs = scripting.listJobs(ECU);
if (jobs.ok) {
    console.log("Jobs in " + ECU + ": " + jobs.result.count);
    console.log("First three: " + JSON.stringify(jobs.result.jobs.slice(0, 3), null, 2));
}

var def = scripting.getJobDef(ECU, "STATUS_MESSWERTBLOCK_LESEN");
if (def.ok) {
    console.log("Fields: " + def.result.fieldCount);
    console.log("First two: " + JSON.stringify(def.result.fields.slice(0, 2), null, 2));
} else {
    console.log("getJobDef: " + def.error.message);
}

// Run a job through the service in simulation mode:
// jobRunner.apiInit();
// jobRunner.setConfig("Simulation", "1");
// var exec = scripting.execJob(ECU, "_JOBS");
// console.log("execJob ok: " + exec.ok);
// jobRunner.apiEnd();

var state = scripting.getApiState();
if (state.ok) {
    console.log("API state: " + state.result.stateName + ", ready: " + state.result.isReady);
} else {
    console.log("API state: " + state.error.message);
}

// ============================================================
// Part 2: JobRunner (direct EDIABAS control)
// Lower-level API for full control over EDIABAS session
// ============================================================

if (jobRunner.apiInit()) {
    jobRunner.setConfig("Simulation", "1");
    console.log("apiState: " + jobRunner.apiState());

    var direct = jobRunner.execJob(ECU, "_JOBS", {});
    console.log("execJob state: " + direct.stateName + ", sets: " + direct.setCount);
    var withResults = (direct.sets || []).filter(function (s) { return s.results.length > 0; });
    if (withResults.length > 0) {
        console.log("First result: " + withResults[withResults.length - 1].results[0].name);
    }

    var text = jobRunner.runJob(ECU, "INFO", 0, {});
    console.log("INFO:\n" + text);

    jobRunner.apiEnd();
    console.log("EDIABAS session closed.");
} else {
    console.log("apiInit failed: " + jobRunner.apiErrorText());
}

// ============================================================
// Part 3: ECU Exploration (no EDIABAS session needed)
// These read PRG/GRP files directly — safe from any thread
// ============================================================

var tables = ecu.listTables(ECU);
console.log("Tables: " + tables.join(", "));

var jobNames = ecu.listJobs(ECU);
console.log("Number of jobs: " + jobNames.length);

var table = JSON.parse(ecu.readTable(ECU, "MESSWERTETAB"));
if (table.meta) {
    console.log("MESSWERTETAB rows: " + table.data.length);
} else {
    console.log("MESSWERTETAB: " + table.error);
}

var desc = ecu.getJobDescription(ECU, "STATUS_MESSWERTBLOCK_LESEN");
if (desc.name) {
    console.log("Job: " + desc.name);
    console.log("Comments: " + (desc.comments || []).join(" "));
    var results = desc.results || [];
    console.log("Results: " + results.length);
    if (results.length > 0) {
        console.log("First result: " + results[0].name + " (" + results[0].type + ") " + results[0].comment);
    }
}

console.log("");
console.log("=== Example complete ===");
