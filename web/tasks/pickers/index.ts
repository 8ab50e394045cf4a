// The date pickers bring the date library and its Greek locale: import this
// file only from lazily loaded screens. Screens on the start path import
// Popover and Select from their own modules.
export { Select, type SelectOption, type SelectProps } from './Select';
export { Calendar, loadCalendar, type CalendarProps } from './Calendar';
export { DueDatePicker, type DueDatePickerProps } from './DueDatePicker';
export { ReminderPicker, type ReminderPickerProps } from './ReminderPicker';
export { RepeatPicker, repeatOptions, type RepeatPickerProps } from './RepeatPicker';
export { dayLabel, halfHourTimes } from './dates';
export { pickerLocale } from './pickerLocale';
