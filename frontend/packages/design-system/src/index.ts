import './reset.css';
import './tokens.css';
import './themes/school.css';
import './base.css';
import './layout.css';
import './components.css';

export { EmptyState } from './primitives/EmptyState';
export { Icon, type IconName } from './primitives/Icon';
