// The local store and task model: one application state, the operations on
// lists, tasks and steps, completion and repetition, and the access rule.
export * from './types';
export {
  STATE_KEY,
  defaultState,
  getState,
  initStore,
  isLocalOnly,
  loadState,
  mergeRecords,
  mergeStates,
  newId,
  nowIso,
  resetStore,
  setState,
  subscribeState,
} from './state';
export { useStore } from './useStore';
export {
  createList,
  createSubtask,
  createTask,
  deleteList,
  deleteSubtask,
  deleteTask,
  positionAfterAll,
  positionBetween,
  queueOutbox,
  reorderList,
  reorderTask,
  updateList,
  updateSubtask,
  updateTask,
} from './records';
export { nextOccurrence, parseRule, toggleComplete, type ParsedRule } from './repeat';
export { accessLevel, myOrgRole } from './access';
