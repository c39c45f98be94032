// Type JavaScript here
// Available globals: scripting, jobRunner, ecu, console
//
// ---- scripting (structured JSON API) ----
// scripting.listJobs(ecu) -> {ok, result: {ecu, jobs[{name, index}], count}}
// scripting.getJobDef(ecu, jobName) -> {ok, result: {ecu, jobName, fields[{name, type, unit, description}], fieldCount}}
// scripting.listTables(ecu) -> {ok, result: {ecu, tables[], count}}
// scripting.readTable(ecu, tableName) -> {ok, result: {ecu, tableName, headers[], rows[], rowCount}}
// scripting.getJobDescription(ecu, jobName) -> {ok, result: {name, comments[], args[], results[]}}
// scripting.getAllJobDescriptions(ecu) -> {ok, result: {ecu, jobs{}, count}}
// scripting.readEcuDescription(ecu) -> {ok, result: {ecu, ecuDescription, prgDescription}}
// scripting.execJob(ecu, jobName, params?) -> {ok, result: {ecu, jobName, apiState, sets[], setCount}} | {ok: false, error: {...}}
// scripting.getApiState() -> {ok, result: {state, stateName, errorCode, errorText, isReady}}
// scripting.setConfig(key, value) -> {ok, result: {key, value, success}}
// scripting.apiInit() -> {ok, result: {success, apiState}}
// scripting.apiEnd() -> {ok, result: {success}}
// scripting.runScript(code) -> {ok, result: {returnValue, consoleOutput[], errors[], executionTimeMs}}
// scripting.runScriptFile(path) -> same as runScript but loads from .js file
// scripting.getSession(ecu, jobName, fieldName?, limit?) -> {ok, result: {ecu, jobName, fieldName, samples[], count}}
// scripting.applyConfig(config) -> {ok, result: {applied[], errors[]}}
// scripting.getCustomJobs(ecu?) -> {ok, result: {ecu, jobs[], count}}
// scripting.addCustomJob(ecu, jobname, virtualname, comment, argument) -> {ok, result: {ecu, jobname, virtualname, comment, argument}}
// scripting.deleteCustomJob(ecu, jobname, virtualname) -> {ok, result: {ecu, jobname, virtualname}}
//
// ---- jobRunner (low-level EDIABAS) ----
// jobRunner.runJob(ecu, jobName, priority, params) -> string
// jobRunner.runJobAsync(ecu, jobName, priority, params, callback) -> undefined; callback(error, text)
// jobRunner.execJob(ecu, jobName, params?) -> {ecu, jobName, state, stateName, sets[], setCount, totalResults}
// jobRunner.setConfig(key, value) -> boolean
// jobRunner.apiState() -> number (0 busy, 1 ready, 2 break, 3 error)
// jobRunner.apiErrorText() -> string
// jobRunner.apiEnd() -> undefined
// jobRunner.apiInit() -> boolean
//
// ---- ecu (ECU / table exploration) ----
// ecu.listTables(ecu) -> string[]
// ecu.readTable(ecu, tableName) -> string (JSON of the table)
// ecu.listJobs(ecu) -> string[]
// ecu.getJobInfos(ecu) -> [{name, ...}]
// ecu.getJobDescription(ecu, jobName) -> {name, comments[], args[], results[]}
// ecu.getAllJobDescriptions(ecu) -> {jobName: description, ...}
// ecu.readDescription(ecu) -> string
// ecu.readEcuDescription(ecu) -> string
// ecu.startHeadlessJob(ecu, jobName, argument?) -> boolean
// ecu.stopHeadlessJob(ecu, jobName) -> boolean
// ecu.getJobResults(ecu, jobName) -> {results of the latest run}
//
// ---- console ----
// console.log(msg)  (prints to output panel)

var r = scripting.listJobs("D50M57A0");
console.log(JSON.stringify(r, null, 2));
