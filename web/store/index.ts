// The local store and task model: one application state, the operations on
// lists, tasks and steps, completion and repetition, and the access rule.
export * from './types';
export { STATE_KEY, UNREADABLE_STATE_KEY, Store, defaultState, type StateStorage, type StoreLogger } from './store';
export { mergeRecords, mergeStates } from './merge';
export { notedChanges } from './changes';
export { newId, nowIso } from './ids';
export { DefaultListName, untouchedDefaultList } from './defaultList';
export {
  createList,
  createSubtask,
  createTask,
  deleteList,
  deleteSubtask,
  deleteTask,
  getState,
  initStore,
  isLocalOnly,
  loadState,
  admitStateOfUsers,
  onStateResetElsewhere,
  pageStore,
  queueOutbox,
  reorderList,
  reorderTask,
  resetStore,
  setState,
  storedCopyUnreadable,
  subscribeState,
  toggleComplete,
  updateList,
  updateSubtask,
  updateTask,
} from './page';
export { useLossNote, useSavesFailing, useStore, useUnsavedRecords } from './useStore';
export { counted, countedRecords, countTotal, type LossNote, type RecordCounts } from './unsaved';
export { RecordOperations, positionAfterAll, positionBetween } from './records';
export { withQueued } from './outbox';
export { completeOrReopen, nextOccurrence, parseRule, type ParsedRule } from './repeat';
export { accessLevel, myOrgRole } from './access';
export { isRecord, readObjectRows, readRows } from './reader';
