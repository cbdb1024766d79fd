// The sheet, in cascade order (the school palette after the base tokens), and the primitives.
import './reset.css';
import './tokens.css';
import './themes/school.css';
import './base.css';
import './layout.css';
import './components.css';

export { AIBadge, type AIBadgeProps } from './primitives/AIBadge';
export { Badge, type BadgeProps, type Tone } from './primitives/Badge';
export { BidiText, type BidiTextProps } from './primitives/BidiText';
export { Button, type ButtonProps, type ButtonVariant } from './primitives/Button';
export { Card, type CardProps } from './primitives/Card';
export { Chip, type ChipProps } from './primitives/Chip';
export { EmptyState, type EmptyStateProps } from './primitives/EmptyState';
export { FlatLineChart, type ChartPoint, type FlatLineChartProps } from './primitives/FlatLineChart';
export { HairlineList, type HairlineListProps } from './primitives/HairlineList';
export { Icon, type IconName, type IconProps } from './primitives/Icon';
export { Modal, type ModalProps } from './primitives/Modal';
export { ProgressBar, type ProgressBarProps } from './primitives/ProgressBar';
export { RubricChecklist, type RubricChecklistProps, type RubricItem } from './primitives/RubricChecklist';
export { ScoreBarChart, type ScoreBand, type ScoreBarChartProps } from './primitives/ScoreBarChart';
export { Sheet, type SheetProps } from './primitives/Sheet';
export {
  useDialogAccessibility,
  type DialogAccessibilityOptions,
} from './primitives/useDialogAccessibility';
